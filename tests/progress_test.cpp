/*
 * Exercises the progress sinks a Protocole keeps as a stack of object and method-name records.
 * ProgressEnter pushes a record, SetProgress calls the named method of the top one with the value
 * it was given, and ProgressLeave pops it so that the sink below takes over. Failures go to the
 * recording host installed by SetUp, and the number the host answers becomes the returned status.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "protocol/protocole.h"
#include "shell/object_registry.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/recording_host.h"

namespace brevlink {
namespace {

// A sink recording the values handed to its "Show" method.
struct Sink {
  std::shared_ptr<HostObject> object = HostObject::Make();
  std::vector<Variant> seen;
  // The handler captures this, so a Sink has to outlive the calls made to its object; a copy would
  // share the object but still record into the original.
  Sink() {
    object->Method("Show", [this](Args a) {
      EXPECT_EQ(a.size(), 1u);
      seen.push_back(a[0]);
      return Variant(int32_t{1});
    });
  }
};

class ProgressTest : public ::testing::Test {
 protected:
  // Members are built in this order, so the fake control is registered before Create runs, and it
  // stays registered until p_ has been released.
  ScopedRegistration control_{kSerialControlName, [] { return std::make_shared<test::FakeSerialControl>(); }};
  std::shared_ptr<Protocole> p_ = Protocole::Create();
  test::RecordingHost host_;
  void SetUp() override { p_->Upgrade(host_.host()); }
};

TEST_F(ProgressTest, OnlyTheTopSinkIsCalled) {
  Sink a, b;
  EXPECT_EQ(p_->ProgressEnter(a.object, "Show"), 0);
  EXPECT_EQ(p_->ProgressEnter(b.object, "Show"), 0);

  ObjectRef obj;
  std::string name;
  EXPECT_EQ(p_->GetProgressControl(obj, name), 0);
  EXPECT_EQ(obj, b.object);
  EXPECT_EQ(name, "Show");

  EXPECT_EQ(p_->SetProgress(Variant(int32_t{5})), 0);
  EXPECT_TRUE(a.seen.empty());
  ASSERT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(b.seen[0], Variant(int32_t{5}));

  EXPECT_EQ(p_->ProgressLeave(), 0);
  EXPECT_EQ(p_->SetProgress(Variant(std::string("6"))), 0);
  ASSERT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(a.seen[0], Variant(std::string("6")));
  EXPECT_EQ(b.seen.size(), 1u);
  EXPECT_EQ(p_->GetProgressControl(obj, name), 0);
  EXPECT_EQ(obj, a.object);
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(ProgressTest, NothingIsCalledWithAnEmptyStackOrARecordWithoutObject) {
  EXPECT_EQ(p_->SetProgress(Variant(int32_t{1})), 0);
  Sink a;
  p_->ProgressEnter(a.object, "Show");
  // The record without an object hides the sink below it: SetProgress must not fall through to a,
  // and the call still counts as a success.
  p_->ProgressEnter(nullptr, "Show");
  EXPECT_EQ(p_->SetProgress(Variant(int32_t{2})), 0);
  EXPECT_TRUE(a.seen.empty());
  EXPECT_EQ(p_->ProgressStack.size(), 2u);
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(ProgressTest, EmptyStackFailuresAreReportedAndChangeNothing) {
  EXPECT_EQ(p_->ProgressLeave(), kErrSubscript);
  EXPECT_TRUE(p_->ProgressStack.empty());

  auto keep = HostObject::Make();
  ObjectRef obj = keep;
  std::string name = "kept";
  EXPECT_EQ(p_->GetProgressControl(obj, name), kErrSubscript);
  EXPECT_EQ(obj, keep);
  EXPECT_EQ(name, "kept");

  ASSERT_EQ(host_.reports.size(), 2u);
  for (const auto& r : host_.reports) {
    EXPECT_EQ(r.source, p_);
    EXPECT_EQ(r.number, kErrSubscript);
    EXPECT_EQ(r.description, "");
  }
  // The host's answer is the status.
  host_.answer = [](int32_t) { return 0; };
  EXPECT_EQ(p_->ProgressLeave(), 0);
}

TEST_F(ProgressTest, FailingSinksAreReportedAndLeaveTheStackAlone) {
  auto sink = HostObject::Make();
  sink->Method("Numbered", [](Args) -> Variant { Raise(kErrTypeMismatch); });
  sink->Method("Foreign", [](Args) -> Variant { throw std::runtime_error("host failure"); });
  // One case for each way to fail: a method never registered, a raised error that keeps its
  // number, and a foreign exception, which has none and becomes kErrInvalidCall.
  struct Case {
    const char* method;
    int32_t number;
  } cases[] = {{"Missing", kErrNoSuchMember}, {"Numbered", kErrTypeMismatch}, {"Foreign", kErrInvalidCall}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    host_.reports.clear();
    p_->ProgressEnter(sink, c.method);
    EXPECT_EQ(p_->SetProgress(Variant(int32_t{3})), c.number);
    EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{c.number});
    ASSERT_EQ(p_->ProgressStack.size(), 1u);
    EXPECT_EQ(p_->ProgressStack.back().Methode, c.method);
    p_->ProgressLeave();
  }
}

// A sink that removes itself while it runs must not pull its own record (and
// object) out from under the call.
TEST_F(ProgressTest, SinkMayLeaveDuringItsOwnCall) {
  int calls = 0;
  {
    // The inner scope drops the test's own reference, so once the handler pops the record only a
    // reference held for the running call keeps the object alive.
    auto sink = HostObject::Make();
    sink->Method("Show", [this, &calls](Args a) {
      p_->ProgressLeave();
      ++calls;  // the sink is still alive
      return a[0];
    });
    p_->ProgressEnter(sink, "Show");
  }
  EXPECT_EQ(p_->SetProgress(Variant(int32_t{9})), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(p_->ProgressStack.empty());
}

}  // namespace
}  // namespace brevlink
