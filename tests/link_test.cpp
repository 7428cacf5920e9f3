// The library's Link against the simulated device on a pseudo-terminal: what
// a host sees through it (the trace handler, the transfers, the failures with
// their hints, the stop predicate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/error_numbers.h"
#include "link/link.h"
#include "sim/pty_simulator.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
namespace {

struct TraceRecord {
  TraceEvent::Direction direction;
  std::vector<uint8_t> bytes;
};

class LinkOnSim : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini"));
    sim_.Start();
  }
  void TearDown() override { sim_.Stop(); }

  LinkOptions Options() {
    LinkOptions o;
    o.path = sim_.slave_path();
    o.trace = [this](const TraceEvent& e) { traced_.push_back({e.direction, e.bytes.bytes()}); };
    return o;
  }
  std::vector<std::vector<uint8_t>> Frames(TraceEvent::Direction d) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& t : traced_)
      if (t.direction == d) out.push_back(t.bytes);
    return out;
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  sim::PtySimulator sim_;
  std::vector<TraceRecord> traced_;
};

TEST_F(LinkOnSim, WritesAndReadsBackTracingEveryFrameTheDeviceGot) {
  Link link(Options());
  EXPECT_EQ(link.Name(), sim_.slave_path());
  EXPECT_EQ(link.port_number(), kPathPortNumber);
  std::vector<uint8_t> bytes(600);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  const TB data(bytes);
  const ResilientResult w = link.Write(1, 0x0100, data, 0xFFFF, ResilientOptions{});
  EXPECT_EQ(w.failure, 0);
  TB back;
  const ResilientResult r = link.Read(1, 0x0100, 600, back, ResilientOptions{});
  const TransferEnd end = link.Conclude(r, 0x0100);
  EXPECT_FALSE(end.failure);
  EXPECT_FALSE(end.mismatch);
  EXPECT_EQ(end.summary, LineSummary(r));
  EXPECT_EQ(back.bytes(), data.bytes());
  // The handler saw exactly the frames the device received, in order, and
  // every answer the protocol took.
  EXPECT_EQ(Frames(TraceEvent::kSent), sim_.ReceivedFrames());
  std::vector<uint8_t> answers, taken;
  for (const auto& a : sim_.SentAnswers()) answers.insert(answers.end(), a.begin(), a.end());
  for (const auto& t : Frames(TraceEvent::kReceived)) taken.insert(taken.end(), t.begin(), t.end());
  EXPECT_EQ(taken, answers);
  link.Close();
  EXPECT_TRUE(link.closed());
  // A link by path does not store its stand-in number as the last port.
  EXPECT_FALSE(test::ReadFileText(dir_.File("settings.ini")));
}

TEST_F(LinkOnSim, FailuresCarryHintsThatNameTheLinkAndTheDevice) {
  LinkOptions o = Options();
  o.path = dir_.File("no-such-tty");
  try {
    Link missing(o);
    ADD_FAILURE() << "a missing device opened";
  } catch (const ComponentFailure& e) {
    EXPECT_NE(e.failure.hint.find("does not exist"), std::string::npos) << e.failure.hint;
  }

  o = Options();
  o.label = "the bench device";
  o.equipment = 7;  // the simulator answers only to device 0
  Link link(o);
  link.protocol().ReadAutoErrorTimeOut = 100;
  try {
    (void)link.Status();
    ADD_FAILURE() << "a device that does not answer gave a status";
  } catch (const ComponentFailure& e) {
    EXPECT_EQ(e.failure.number, static_cast<int32_t>(0x80040001));
    EXPECT_EQ(e.failure.hint.rfind("no answer from device number 7 on the bench device: ", 0), 0u) << e.failure.hint;
  }
}

TEST_F(LinkOnSim, StopEndsAnOperationBeforeAnyFrameGoesOut) {
  LinkOptions o = Options();
  o.stop = [] { return true; };
  Link link(o);
  try {
    (void)link.Info(0);
    ADD_FAILURE() << "a stopped link sent a request";
  } catch (const ComponentFailure& e) {
    EXPECT_EQ(e.failure.number, kErrInterrupted);
  }
  EXPECT_TRUE(Frames(TraceEvent::kSent).empty());
  EXPECT_TRUE(sim_.Received().empty());
}

TEST_F(LinkOnSim, ProgressScopePutsTheStackBackWhateverWasLeftOnIt) {
  Link link(Options());
  auto sink = HostObject::Make();
  const size_t before = link.protocol().ProgressStack.size();
  {
    Link::ProgressScope scope(link, sink, "Update");
    EXPECT_EQ(link.protocol().ProgressStack.size(), before + 1);
    // A transfer cut short may leave a sink of its own behind.
    (void)link.protocol().ProgressEnter(sink, "Update");
  }
  EXPECT_EQ(link.protocol().ProgressStack.size(), before);
}

}  // namespace
}  // namespace brevlink
