/*
 * Drives Deadline with a fake clock installed for the length of a test, so times pass only through
 * Advance and the exact values of Left and Slice can be asserted.
 */
#include "shell/deadline.h"

#include <gtest/gtest.h>

#include <memory>

#include "shell/platform.h"

namespace brevlink {
namespace {

class DeadlineTest : public ::testing::Test {
 protected:
  // Declared before installed_, which is constructed from it.
  std::shared_ptr<FakePlatform> clock_ = std::make_shared<FakePlatform>();
  ScopedPlatform installed_{clock_};
  // The event pump is set through a free function and would outlast the fixture, so it is cleared
  // here.
  ~DeadlineTest() override { SetEventPump(nullptr); }
};

TEST_F(DeadlineTest, LeftCountsDownToZeroAndStaysThere) {
  const Deadline due(100);
  EXPECT_EQ(due.Left(), 100);
  EXPECT_FALSE(due.Passed());
  clock_->Advance(99);
  EXPECT_EQ(due.Left(), 1);
  EXPECT_FALSE(due.Passed());
  clock_->Advance(1);
  EXPECT_EQ(due.Left(), 0);
  EXPECT_TRUE(due.Passed());
  clock_->Advance(50);
  EXPECT_EQ(due.Left(), 0);
  EXPECT_EQ(due.Slice(), 1);  // a wait that starts late still looks once
}

TEST_F(DeadlineTest, FromAMomentAlreadyGoneBy) {
  const int64_t sent = Deadline::Now();
  clock_->Advance(30);
  const Deadline due = Deadline::From(sent, 50);
  // 30 of the 50 are gone, which leaves 20.
  EXPECT_EQ(due.Left(), 20);
  EXPECT_EQ(due.end(), sent + 50);
  EXPECT_TRUE(Deadline(0).Passed());
  EXPECT_TRUE(Deadline(-5).Passed());
}

TEST_F(DeadlineTest, SliceIsCutForTheEventPumpOnly) {
  // With a pump and events allowed, 500 is cut to kEventSliceMs, while 5 is short enough to stay
  // whole. A length of 0 still gives 1.
  struct Case {
    int64_t length;
    bool pump;
    bool with_events;
    int64_t slice;
  } cases[] = {
      {500, false, true, 500}, {500, true, true, kEventSliceMs},
      {500, true, false, 500}, {5, true, true, 5},
      {0, true, true, 1},      {0, false, false, 1},
  };
  for (const Case& c : cases) {
    SetEventPump(c.pump ? std::function<void()>([] {}) : nullptr);
    EXPECT_EQ(Deadline(c.length).Slice(c.with_events), c.slice)
        << c.length << " pump " << c.pump << " events " << c.with_events;
  }
}

}  // namespace
}  // namespace brevlink
