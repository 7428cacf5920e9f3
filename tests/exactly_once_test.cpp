// Frames that must not take effect twice, acknowledgements that must not be
// credited to the wrong frame, and answers that are another device's: on the
// simulated device (which counts what it carried out) and, where the order of
// answers has to be exact, on a scripted port.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "protocol/protocole.h"
#include "protocol/wire_format.h"
#include "sim/device_model.h"
#include "tests/support/scripted_port.h"
#include "tests/support/sim_link.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

constexpr const char* kMayBeRunning = "the device may be running it; group unknown";

test::SimLinkOptions Paced() {
  test::SimLinkOptions o;
  o.rate = 115200;
  return o;
}

sim::DeviceModel::Done Done(test::SimLink& link) {
  sim::DeviceModel::Done d;
  link.sim().WithDevice([&](sim::DeviceModel& m) { d = m.done(); });
  return d;
}

// Group 0 holds an end-return, so an execution there ends at once.
class ExactlyOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(link_.open_status(), 0);
    p_.WriteTimeOut = 300;
  }
  test::SimLink link_{Paced()};
  Protocole& p_ = link_.protocole();
};

// After a spoilt or missing acknowledgement the host asks the device what it
// executed last instead of sending the frame again: the device starts each
// execution once at most, and the host says it did only when the device's
// answer shows it; where it cannot tell, the failure says so.
TEST_F(ExactlyOnce, AnExecutionWhoseAcknowledgementFailedIsNeverStartedTwice) {
  struct Case {
    const char* name;
    int before;  // executions run first (each takes a group)
    bool nop;    // then a NopEndRet, so the device's last command is no execution
    std::function<void(sim::PtySimulator&)> fault;
    int32_t status;  // with the recording host's echo
    int started;     // by the execution under test
    int group;       // the group it gives back on success
  } cases[] = {
      {"acknowledgement spoilt", 1, false, [](sim::PtySimulator& s) { s.CorruptNextAnswerCrcs(1); }, 0, 1, 1},
      {"frame lost", 0, true, [](sim::PtySimulator& s) { s.IgnoreNextFrames(1); }, 0, 1, 0},
      // The device's last command was an execution like this one: whether
      // this one came in cannot be told.
      {"frame lost behind the same execution", 2, false, [](sim::PtySimulator& s) { s.IgnoreNextFrames(1); },
       kErrAnswerTimeOut, 0, 0},
      // Group 0 carries the frame's own bits 2-3: the device's answer cannot
      // tell it from an execution that found no free group.
      {"acknowledgement spoilt, group 0", 0, true, [](sim::PtySimulator& s) { s.CorruptNextAnswerCrcs(1); },
       kErrBadAnswerFrame, 1, 0},
      {"acknowledgement spoilt, no free group", 4, false, [](sim::PtySimulator& s) { s.CorruptNextAnswerCrcs(1); },
       kErrBadAnswerFrame, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink link(Paced());
    ASSERT_EQ(link.open_status(), 0);
    Protocole& p = link.protocole();
    p.WriteTimeOut = 300;
    uint8_t group = 0xEE;
    for (int i = 0; i < c.before; ++i) ASSERT_EQ(p.Execute(group, 0, 0, 0, 0, 0, 1, false), 0);
    if (c.nop) {
      ASSERT_EQ(p.NopEndRet(1), 0);
    }
    c.fault(link.sim());
    group = 0xEE;
    EXPECT_EQ(p.Execute(group, 0, 0, 0, 0, 0, 1, false), c.status);
    EXPECT_EQ(Done(link).executions, c.before + c.started);
    if (c.status == 0) {
      EXPECT_EQ(group, c.group);
      EXPECT_TRUE(link.host().reports.empty());
    } else {
      EXPECT_EQ(group, 0xEE);
      ASSERT_EQ(link.host().reports.size(), 1u);
      EXPECT_EQ(link.host().reports[0].description, kMayBeRunning);
    }
  }
}

// The same for stopping a group and suspending: a lost acknowledgement does
// not make the device do it a second time.
TEST_F(ExactlyOnce, KillGroupAndSuspendAreCarriedOutOnce) {
  uint8_t group = 0;
  ASSERT_EQ(p_.Execute(group, 0, 0, 0, 0, 0, 1, false), 0);
  link_.sim().CorruptNextAnswerCrcs(1);
  EXPECT_EQ(p_.KillGroup(group, 1), 0);
  link_.sim().IgnoreNextFrames(1);
  EXPECT_EQ(p_.Suspend(0, 1, 0), 0);
  const auto done = Done(link_);
  EXPECT_EQ(done.kills, 1);
  EXPECT_EQ(done.suspends, 1);
  EXPECT_TRUE(link_.host().reports.empty());
}

// A reset behind a late acknowledgement that has to be sent again: the
// pending frame is settled before the reset goes out, so the re-sends never
// send the reset once more.
TEST_F(ExactlyOnce, AResetIsNotSentAgainBehindARetriedWrite) {
  p_.LateAnswerAllowed(true);
  p_.WriteLateCheck(true);
  TB data{1, 2, 3, 4};
  link_.sim().CorruptNextAnswerCrcs(1);
  ASSERT_EQ(p_.WWrite(0, 0, 0, 1, 1, 0x100, 1, data), 0);
  EXPECT_EQ(p_.ResetCPU(false), 0);
  // Answered once the device has taken in everything sent before it.
  p_.WriteLateCheck(false);
  ASSERT_EQ(p_.NopEndRet(1), 0);
  EXPECT_EQ(Done(link_).resets, 1);
}

// A repeated acknowledgement on the line comes before the next frame could
// have been answered: it is not credited to that frame, so each late check
// still returns its own frame's status (the write into the read-only
// location is the one refused, and its refusal comes with the call after it).
TEST_F(ExactlyOnce, ARepeatedAcknowledgementIsNotCreditedToTheNextFrame) {
  p_.LateAnswerAllowed(true);
  p_.WriteLateCheck(true);
  TB chunk = TB::Zeros(256);
  link_.sim().RepeatNextAnswers(1);
  std::vector<int32_t> statuses;
  for (uint8_t location : std::vector<uint8_t>{1, 1, sim::kReadOnlyLocation, 1})
    statuses.push_back(p_.WWrite(0, 0, 0, 1, location, 0, 1, chunk));
  statuses.push_back(p_.CheckWritePendingAnswer());
  const int32_t denied = static_cast<int32_t>(0x8004002C);
  EXPECT_EQ(statuses, (std::vector<int32_t>{0, 0, 0, denied, 0}));
}

// A read answer with another device number is another device's, however
// well it matches the request; the switch takes the byte as it comes.
TEST_F(ExactlyOnce, AReadAnswerForAnotherDeviceIsPassedOver) {
  const sim::Bytes bytes = {0x10, 0x20, 0x30, 0x40, 0x50};
  link_.Poke(3, 0x200, bytes);
  for (bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "checked" : "not checked");
    p_.AnswerDeviceChecked = checked;
    link_.sim().ForeignBeforeNextDataAnswers(1);
    TB tb;
    EXPECT_EQ(p_.Read(tb, 0, 0, 0, 0, 3, 0x200, 1, 5, 1), 0);
    const sim::Bytes other{0xEF, 0xDF, 0xCF, 0xBF, 0xAF};
    EXPECT_EQ(tb.bytes(), checked ? bytes : other);
    ASSERT_TRUE(link_.sim().WaitQuiet(0, 2000));
  }
  // A block read late, another device answering before every chunk.
  p_.AnswerDeviceChecked = true;
  p_.LateAnswerAllowed(true);
  sim::Bytes block(1000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  link_.Poke(3, 0x1000, block);
  link_.sim().ForeignBeforeNextDataAnswers(4);
  TB got;
  EXPECT_EQ(p_.Extend->CopyZRPDataToTB(got, 3, 0x1000, 1000, false, 1), 0);
  EXPECT_EQ(got, TB(block));
  EXPECT_TRUE(link_.host().reports.empty());
}

// Writes `chunks` chunks of `size` bytes to 0x1000, 0x1100, ... with late
// checking, then the final check: the statuses of the calls.
std::vector<int32_t> WriteChunksLate(Protocole& p, int chunks, size_t size) {
  p.LateAnswerAllowed(true);
  p.WriteLateCheck(true);
  std::vector<int32_t> s;
  for (int j = 0; j < chunks; ++j) {
    TB data = TB::Zeros(size);
    s.push_back(p.WWrite(0, 0, 0, 1, 1, 0x1000 + 0x100 * j, 1, data));
  }
  s.push_back(p.CheckWritePendingAnswer());
  return s;
}

// Late: the call after a chunk's own returns its status. Every chunk of
// 0x1000, 0x1100, ... reported written must be held by the device.
void ExpectReportedChunksHeld(const std::vector<int32_t>& s, const std::set<int>& held, int chunks) {
  for (int j = 0; j < chunks; ++j) {
    SCOPED_TRACE(j);
    if (s[static_cast<size_t>(j + 1)] == 0) {
      EXPECT_TRUE(held.count(0x1000 + 0x100 * j));
    }
  }
}

// Single writes of the host's own with late checking: a check that fails for
// good after its re-sends has cleared the input, and with it the next frame's
// answer (here the device's refusal of it). The next frame is then sent
// again, so no later check takes its successor's acknowledgement, and no call
// reports a chunk written that the device does not hold.
TEST(LateSingleWrites, NoChunkReportedWrittenThatTheDeviceLacks) {
  test::ScriptedRig rig;
  Protocole& p = *rig.proto;
  p.MAX_WRITE_ERROR(2);
  std::set<int> held;
  std::map<int, int> arrivals;
  rig.port->on_send = [&](test::ScriptedPort& port, const TB& frame, int) {
    const int address = frame[wire::kOffAddressLow] | (frame[wire::kOffAddressHigh] << 8);
    const int n = ++arrivals[address];
    if (address == 0x1200 && n == 1) {  // spoilt on the way in: refused, not held
      port.ArriveIn(0, test::AckFrame(0x81, {11, 0, 1}));
      return;
    }
    held.insert(address);
    const TB ack = test::AckFrame(0x81);
    port.ArriveIn(0, address == 0x1100 ? test::BadCrc(ack) : ack);  // spoilt on the way back
  };
  const std::vector<int32_t> s = WriteChunksLate(p, 4, 4);
  ExpectReportedChunksHeld(s, held, 4);
  EXPECT_NE(s[2], 0);  // the chunk whose acknowledgement never came through
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[4], 0);
}

// Late writes on a link whose first answers came in no sooner than the line
// allows, then the device refuses a frame (spoilt on the way in) and answers
// it and the frame behind it sooner than that. The refusal is held back as
// maybe another frame's, and the next answer, in or after that time, may be
// the frame behind's: no call reports the refused chunk written.
TEST(LateSingleWrites, AnAnswerBehindOneHeldBackIsNotCreditedToTheFrame) {
  struct Case {
    const char* name;
    int64_t next_delay;  // ms after it went out that the frame behind is answered
  } cases[] = {{"both too early", 0}, {"the next one in time", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedRig rig;
    Protocole& p = *rig.proto;
    rig.port->BaudRate(115200);
    ASSERT_EQ(rig.port->BaudRate(), 115200);
    std::set<int> held;
    std::map<int, int> arrivals;
    rig.port->on_send = [&](test::ScriptedPort& port, const TB& frame, int) {
      const int address = frame[wire::kOffAddressLow] | (frame[wire::kOffAddressHigh] << 8);
      const int n = ++arrivals[address];
      if (address == 0x1200 && n == 1) {
        port.ArriveIn(0, test::AckFrame(0x81, {11, 0, 1}));
        return;
      }
      held.insert(address);
      port.ArriveIn(address < 0x1200 ? 5 : address == 0x1300 && n == 1 ? c.next_delay : 0, test::AckFrame(0x81));
    };
    const std::vector<int32_t> s = WriteChunksLate(p, 5, 4);
    EXPECT_EQ(arrivals[0x1200], 2) << "the refused chunk is sent again";
    EXPECT_EQ(s, std::vector<int32_t>(6, 0));
    ExpectReportedChunksHeld(s, held, 5);
  }
}

// A late check wakes when the grace for a held-back acknowledgement is over
// and finds the next one half in (its process was held up): the rest is
// waited for, not the held one taken. Taken, it would leave the frame's own
// acknowledgement to the frame behind, which the device refused.
TEST(LateSingleWrites, AnAnswerHalfInWhenTheGraceEndsIsWaitedFor) {
  test::ScriptedRig rig;
  Protocole& p = *rig.proto;
  rig.port->BaudRate(115200);
  const int64_t t0 = rig.Now();
  const TB ack = test::AckFrame(0x81);
  std::set<int> held;
  std::map<int, int> arrivals;
  // 256-byte chunks take about 22 ms on the line: the first one's answer at
  // 30 ms is in time, a second answer at 31 ms is too early for the next.
  rig.port->on_send = [&](test::ScriptedPort& port, const TB& frame, int n) {
    const int address = frame[wire::kOffAddressLow] | (frame[wire::kOffAddressHigh] << 8);
    const int times = ++arrivals[address];
    if (n == 1) {
      held.insert(address);
      port.ArriveAt(t0 + 30, ack);
    } else if (n == 2) {  // a repeated answer, then this one's in two halves
      held.insert(address);
      port.ArriveAt(t0 + 31, ack);
      port.ArriveAt(t0 + 100, TB(ack.data(), 8));
      port.ArriveAt(t0 + 200, TB(ack.data() + 8, 8));
    } else if (n == 3) {  // spoilt on the way in: refused
      port.ArriveAt(t0 + 201, test::AckFrame(0x81, {11, 0, 1}));
    } else {
      if (address != 0x1200 || times > 1) held.insert(address);
      port.ArriveIn(5, ack);
    }
  };
  const std::vector<int32_t> s = WriteChunksLate(p, 3, 256);
  ExpectReportedChunksHeld(s, held, 3);
}

// A line that repeats answers: the last chunk of a first run is answered
// after a repeat of the answer before it (held back as too early, then its
// own in time). In a second run the last chunk is lost whole on the way in
// while the line repeats the answer before it; nothing follows the repeat.
// The chunk is sent again, not reported written.
TEST(LateSingleWrites, ARepeatedAnswerIsNotCreditedToAFrameLostWhole) {
  test::ScriptedRig rig;
  Protocole& p = *rig.proto;
  rig.port->BaudRate(115200);
  const TB ack = test::AckFrame(0x81);
  std::set<int> held;
  // 256-byte chunks take about 23 ms on the line each.
  rig.port->on_send = [&](test::ScriptedPort& port, const TB& frame, int n) {
    const int address = frame[wire::kOffAddressLow] | (frame[wire::kOffAddressHigh] << 8);
    if (n == 4) {  // lost; the answer to the one before comes twice
      port.ArriveIn(27, ack);
      return;
    }
    held.insert(address);
    if (n == 2) port.ArriveIn(27, ack);  // a repeat of the first one's
    port.ArriveIn(n == 2 ? 50 : 26, ack);
  };
  const std::vector<int32_t> first = WriteChunksLate(p, 2, 256);
  ASSERT_EQ(first, std::vector<int32_t>(3, 0));
  held.clear();
  const std::vector<int32_t> s = WriteChunksLate(p, 2, 256);
  ExpectReportedChunksHeld(s, held, 2);
  EXPECT_EQ(s, std::vector<int32_t>(3, 0)) << "sent again, the chunk is written";
  EXPECT_TRUE(held.count(0x1100));
}

}  // namespace
}  // namespace brevlink
