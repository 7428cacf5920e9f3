// The bookkeeping of frames kept in flight: a failed frame goes again before
// any new one, frames that passed out of order are neither sent again nor
// handed over before the ones ahead of them, and a restart sends again
// exactly what is not done.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "transfer/resilient_stream.h"

namespace brevlink::transfer {
namespace {

std::vector<uint8_t> BytesOf(const Span& s) {
  std::vector<uint8_t> b(static_cast<size_t>(s.len));
  std::iota(b.begin(), b.end(), static_cast<uint8_t>(s.at));
  return b;
}

TEST(StreamPlan, AFailedFrameGoesAgainFirstAndTheBytesComeOutInOrder) {
  StreamPlan plan(100, 400);
  const Span a = *plan.Next(100), b = *plan.Next(100);
  EXPECT_EQ(a.at, 100);
  EXPECT_EQ(b.at, 200);
  plan.Failed(a);
  const Span again = *plan.Next(100);
  EXPECT_EQ(again.at, a.at);
  EXPECT_EQ(again.len, a.len);
  // b passes before a: nothing is handed over until a is in.
  plan.Passed(b, BytesOf(b));
  EXPECT_EQ(plan.done_to(), 100);
  EXPECT_TRUE(plan.TakeReady().empty());
  const Span c = *plan.Next(100);
  EXPECT_EQ(c.at, 300);
  plan.Passed(again, BytesOf(again));
  EXPECT_EQ(plan.done_to(), 300);
  std::vector<uint8_t> want = BytesOf(a), tail = BytesOf(b);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(plan.TakeReady(), want);
  plan.Passed(c, BytesOf(c));
  EXPECT_TRUE(plan.complete());
  EXPECT_FALSE(plan.Next(100).has_value());
}

// After a restart the frames in flight and the failed ones go again from
// the end of the done prefix, in frames of the new size, stopping short of
// a frame that already passed and never sending it again.
TEST(StreamPlan, ARestartSendsAgainOnlyWhatIsNotDone) {
  StreamPlan plan(0, 1000);
  const Span a = *plan.Next(256), b = *plan.Next(256), c = *plan.Next(256);
  plan.Passed(a);
  plan.Failed(b);
  plan.Passed(c);  // beyond the prefix: b is missing
  plan.Restart();
  std::vector<std::pair<int64_t, int64_t>> sent;
  while (const auto s = plan.Next(100)) sent.emplace_back(s->at, s->len);
  const std::vector<std::pair<int64_t, int64_t>> want = {{256, 100}, {356, 100}, {456, 56},
                                                         {768, 100}, {868, 100}, {968, 32}};
  EXPECT_EQ(sent, want);
  EXPECT_EQ(plan.done_to(), 256);
}

TEST(StreamPlan, AFramePassedTwiceCountsOnce) {
  StreamPlan plan(0, 20);
  const Span a = *plan.Next(10);
  plan.Passed(a, BytesOf(a));
  plan.Passed(a, BytesOf(a));
  EXPECT_EQ(plan.done_to(), 10);
  EXPECT_EQ(plan.TakeReady().size(), 10u);
}

TEST(DepartureModel, AFrameHandedOverWhileAnotherGoesOutLeavesAfterIt) {
  DepartureModel line(0.1);  // ms a character
  EXPECT_DOUBLE_EQ(line.Handed(0, 100, 16, 0.2), 10 + 0.2 + 1.6);
  // Handed over at 1 ms, it waits for the first until 10 ms.
  EXPECT_DOUBLE_EQ(line.Handed(1, 50, 16, 0.2), 15 + 0.2 + 1.6);
  // Handed over once the line is free, it leaves at once.
  EXPECT_DOUBLE_EQ(line.Handed(100, 10, 16, 0.2), 101 + 0.2 + 1.6);
}

}  // namespace
}  // namespace brevlink::transfer
