/*
 * Runs the copy and information exchanges, and the handling of failures inside an exchange,
 * against a scripted port whose clock belongs to the rig, so times can be compared exactly. A test
 * builds a frame, schedules answers relative to a numbered sending, runs the exchange and then
 * checks status, host reports, sendings and elapsed time. A copy is sent once whatever happens,
 * while an information request is repeated up to MAX_READ_ERROR. On failure the status is what the
 * host returned for the last report. Late checking must be switched on before the write whose
 * acknowledgement is to stay pending.
 */
#include <gtest/gtest.h>

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "protocol/packet_library.h"
#include "tests/support/scripted_port.h"

namespace brevlink {
namespace {

using test::AckFrame;
using test::BadCrc;
using test::DataFrame;
using test::ScriptedRig;
using test::WriteFrameFor;

using Numbers = std::vector<int32_t>;

// A copy-form frame: control byte in byte 3, as the packet library builds it.
TB CopyFrame(uint8_t control) {
  ZrpPacketLibrary lib;
  // Built in two steps: the internal packet holds the fields of the copy, and CreatePacketCopy
  // makes the frame to send from it.
  TB internal = lib.CreateInternalPacketCopyIntoTB(control, 1, 0x100, 1, 64, 2, 0x200).ToTB();
  return lib.CreatePacketCopy(internal, 0).ToTB();
}

TB InfoFrame(uint8_t control = 0x09) {
  ZrpPacketLibrary lib;
  TB internal = lib.CreateInternalPacketIntoTB(control, 0, 0, 0, 2).ToTB();
  TB data{1};
  return lib.CreatePacket(internal, data, 0).ToTB();
}

// ---- Copy

TEST(CopyExchange, NoAnswerAskedFor) {
  ScriptedRig rig;
  // Raised beforehand so that the check below proves the exchange clears it even when it awaits no
  // answer.
  rig.proto->mAE->AE_TimeOut = true;
  rig.port->ReplyTo(1, AckFrame(0xC0));  // not awaited, not read
  TB f = CopyFrame(0xC0);
  EXPECT_EQ(rig.proto->SendCopyFrame(f), 0);
  EXPECT_EQ(rig.port->sent.size(), 1u);
  EXPECT_TRUE(rig.port->sent[0].flush);
  EXPECT_EQ(rig.port->min_waits, std::vector<int32_t>{16});
  EXPECT_FALSE(rig.proto->mAE->AE_TimeOut);
  EXPECT_EQ(rig.port->Waiting(), 16);
  EXPECT_TRUE(rig.host.reports.empty());
}

// One attempt, with the limit chosen by bit 4 of the control byte.
TEST(CopyExchange, AcknowledgementThatNeverComes) {
  // Bit 4 is 0x10: 0xD1 and 0xD0 have it and get 5000 ms, 0xC1 lacks it and gets 15000 ms. 0xD0
  // also shows that bit 4 alone, without bit 0, is enough to make the exchange wait for an
  // acknowledgement.
  struct Case {
    uint8_t control;
    int64_t limit;
  } cases[] = {{0xD1, 5000}, {0xD0, 5000}, {0xC1, 15000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    ScriptedRig rig;
    int64_t reported_at = -1;
    // The time is taken inside the host's callback, at the moment of the report, so anything the
    // exchange does after it is not counted in the limit.
    rig.host.answer = [&](int32_t n) {
      reported_at = rig.Now();
      return n;
    };
    TB f = CopyFrame(c.control);
    EXPECT_EQ(rig.proto->SendCopyFrame(f), kErrAnswerTimeOut);
    EXPECT_EQ(reported_at - rig.port->sent[0].at, c.limit);
    EXPECT_EQ(rig.port->sent.size(), 1u);
    EXPECT_EQ(rig.host.Numbers(), Numbers{kErrAnswerTimeOut});
    EXPECT_TRUE(rig.proto->mAE->AE_TimeOut);
    EXPECT_TRUE(rig.proto->mAE->ZRPError);
  }
}

TEST(CopyExchange, OneAttemptWhateverTheAnswer) {
  // In the report bytes of an acknowledgement, a third byte of 1 is the refusal and the fifth can
  // name the reason. So {0, 0, 1} gives kErrNotValidated, while {0, 0, 1, 0, 0x20} gives
  // 0x8004002B in its place.
  struct Case {
    const char* name;
    uint8_t control;
    TB answer;
    Numbers reports;
    bool zrp_error;
  } cases[] = {
      {"accepted", 0xD1, AckFrame(0xD1), {}, false},
      {"accepted, only bit 4", 0xD0, AckFrame(0xD0), {}, false},
      {"bad crc", 0xD1, BadCrc(AckFrame(0xD1)), {kErrBadAnswerFrame}, true},
      {"another command", 0xD1, AckFrame(0x81), {kErrOtherRequest}, true},
      // A refused copy: the device's own report is decoded, and the reason
      // it names is the status; one that names none is reported as the
      // refusal itself.
      {"refused, no reason", 0xD1, AckFrame(0xD1, {0, 0, 1}), {kErrNotValidated}, true},
      {"refused, no free group", 0xD1, AckFrame(0xD1, {0, 0, 1, 0, 0x20}), {static_cast<int32_t>(0x8004002B)}, true},
      {"accepted, device complains",
       0xC1,
       AckFrame(0xC1, {0, 0, 0, 0, 0x02}),
       {static_cast<int32_t>(0x8004002C)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    rig.port->ReplyTo(1, c.answer, 40);
    TB f = CopyFrame(c.control);
    EXPECT_EQ(rig.proto->SendCopyFrame(f), c.reports.empty() ? 0 : c.reports.back());
    EXPECT_EQ(rig.port->sent.size(), 1u);
    EXPECT_EQ(rig.host.Numbers(), c.reports);
    // A complaint from the device in an accepted acknowledgement makes the status nonzero but
    // leaves ZRPError false.
    EXPECT_EQ(rig.proto->mAE->ZRPError, c.zrp_error);
    EXPECT_FALSE(rig.proto->mAE->AE_TimeOut);
    // After a bad CRC, nothing is required of LastAnswer.
    if (c.reports.empty() || c.reports.back() != kErrBadAnswerFrame) {
      EXPECT_EQ(rig.proto->LastAnswer, c.answer);
    }
  }
}

TEST(CopyExchange, LetsTheHostProcessEventsWhileWaiting) {
  ScriptedRig rig;
  int pumps = 0;
  SetEventPump([&] { ++pumps; });
  rig.port->ReplyTo(1, AckFrame(0xD1), 100);
  TB f = CopyFrame(0xD1);
  EXPECT_EQ(rig.proto->SendCopyFrame(f), 0);
  // The pump is global and captures a local by reference, so it must be removed before the test
  // returns.
  SetEventPump(nullptr);
  EXPECT_GE(pumps, 2);
  EXPECT_EQ(pumps % 2, 0);  // twice per pass
  EXPECT_EQ(rig.Now() - rig.port->sent[0].at, 100);
}

// The copy's send flushes the input, so a late acknowledgement still pending
// is checked first; its outcome waits for the next write check, which owes it
// to its caller.
TEST(CopyExchange, SettlesAPendingAcknowledgementFirst) {
  ScriptedRig rig;
  rig.proto->LateAnswerAllowed(true);
  rig.proto->WriteLateCheck(true);
  rig.proto->MAX_WRITE_ERROR(1);
  TB w = WriteFrameFor(0x81);
  rig.port->ReplyTo(1, AckFrame(0x81, {0, 0, 0, 0, 0x01}), 30);  // the device reports a bad command
  // Returns 0 although the acknowledgement will carry an error, because with late checking nobody
  // has looked at it yet.
  ASSERT_EQ(rig.proto->SendWriteFrame(w), 0);
  rig.port->ReplyTo(2, AckFrame(0xD1));
  TB f = CopyFrame(0xD1);
  EXPECT_EQ(rig.proto->SendCopyFrame(f), 0);
  ASSERT_EQ(rig.port->sent.size(), 2u);
  EXPECT_GE(rig.port->sent[1].at - rig.port->sent[0].at, 30) << "the copy waited for the acknowledgement";
  EXPECT_FALSE(rig.proto->WritePending);
  const int32_t bad_command = static_cast<int32_t>(0x8004002A);
  EXPECT_EQ(rig.host.Numbers(), (Numbers{bad_command, bad_command}));  // the decoder's, then the check's
  // The kept outcome is handed over once: the first check returns it, and the second finds nothing
  // left and returns 0.
  EXPECT_EQ(rig.proto->CheckWritePendingAnswer(), bad_command);
  EXPECT_EQ(rig.proto->CheckWritePendingAnswer(), 0);
}

// ---- Information

TEST(InfoExchange, Answered) {
  ScriptedRig rig;
  const TB text = TB::FromText("ZRP-4 v2.1");
  const TB answer = DataFrame(0x09, text);
  // The header first, the rest a little later.
  rig.port->ReplyTo(1, TB(answer.data(), 3), 20);
  // The size byte is the third byte of a frame, so the first part is just enough to tell how long
  // the answer will be. Both delays count from the sending, and the exchange ends at 60 ms, when
  // the last byte is in.
  rig.port->ReplyTo(1, TB(answer.data() + 3, answer.size() - 3), 60);
  int pumps = 0;
  SetEventPump([&] { ++pumps; });
  TB tb, f = InfoFrame();
  EXPECT_EQ(rig.proto->SendInfoFrame(tb, f, true), 0);
  SetEventPump(nullptr);
  EXPECT_EQ(tb, text);
  EXPECT_EQ(rig.proto->LastReadFull, Variant(answer));
  EXPECT_EQ(rig.Now() - rig.port->sent[0].at, 60);
  EXPECT_EQ(pumps, 0);  // this exchange does not yield
  EXPECT_FALSE(rig.proto->mAE->ZRPError);
  EXPECT_TRUE(rig.host.reports.empty());
}

TEST(InfoExchange, NotWaitingReturnsAtOnce) {
  ScriptedRig rig;
  rig.proto->mAE->AE_TimeOut = true;
  // The 4 is a marker that must survive, since no answer is read.
  TB tb{4}, f = InfoFrame();
  EXPECT_EQ(rig.proto->SendInfoFrame(tb, f, false), 0);
  EXPECT_EQ(tb, TB{4});
  EXPECT_EQ(rig.port->sent.size(), 1u);
  EXPECT_TRUE(rig.port->min_waits.empty());
  EXPECT_FALSE(rig.proto->mAE->AE_TimeOut);
}

// Giving up reports the time-out first, then the last failure.
TEST(InfoExchange, GivesUpWithTwoReports) {
  // A limit of 0 still sends once, like a limit of 1. Sendings are 250 ms apart when a bad answer
  // arrives at once; with silence the 5000 ms wait comes on top, which makes 5250 ms.
  struct Case {
    const char* name;
    int16_t max_read_error;
    bool answers;  // bad-CRC answers, else silence
    size_t sendings;
    Numbers reports;
    int64_t gap;
  } cases[] = {
      {"bad crc three times", 3, true, 3, {kErrAnswerTimeOut, kErrBadAnswerFrame}, 250},
      {"limit 1", 1, true, 1, {kErrAnswerTimeOut, kErrBadAnswerFrame}, 0},
      {"limit 0", 0, true, 1, {kErrAnswerTimeOut, kErrBadAnswerFrame}, 0},
      {"silence", 2, false, 2, {kErrAnswerTimeOut, kErrAnswerTimeOut}, 5000 + 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    rig.proto->MAX_READ_ERROR(c.max_read_error);
    // Returning a changed number shows that the status is the host's reply to the last report and
    // not the error number itself.
    rig.host.answer = [](int32_t n) { return n + 1; };
    if (c.answers) {
      rig.port->on_send = [](test::ScriptedPort& port, const TB&, int) {
        port.ArriveIn(0, BadCrc(DataFrame(0x09, TB::FromText("ZRP"))));
      };
    }
    TB tb, f = InfoFrame();
    EXPECT_EQ(rig.proto->SendInfoFrame(tb, f, true), c.reports.back() + 1);
    ASSERT_EQ(rig.port->sent.size(), c.sendings);
    for (size_t i = 1; i < c.sendings; ++i) {
      EXPECT_EQ(rig.port->sent[i].at - rig.port->sent[i - 1].at, c.gap);
      EXPECT_TRUE(rig.port->sent[i].flush);
    }
    EXPECT_EQ(rig.host.Numbers(), c.reports);
    EXPECT_TRUE(rig.proto->mAE->ZRPError);
    // The flag follows what happened on the line: bad answers leave it false, although the
    // time-out number is reported for them too.
    EXPECT_EQ(rig.proto->mAE->AE_TimeOut, !c.answers);
  }
}

TEST(InfoExchange, RestOfTheAnswerHasTwoSeconds) {
  ScriptedRig rig;
  rig.proto->MAX_READ_ERROR(1);
  const TB answer = DataFrame(0x09, TB::FromText("ZRP"));
  rig.port->ReplyTo(1, TB(answer.data(), 5), 100);
  int64_t reported_at = -1;
  rig.host.answer = [&](int32_t n) {
    // Giving up makes two reports, and only the time of the first is kept. The two seconds start
    // when the first bytes arrive, so it comes at 100 + 2000 = 2100 ms.
    if (reported_at < 0) reported_at = rig.Now();
    return n;
  };
  TB tb, f = InfoFrame();
  EXPECT_EQ(rig.proto->SendInfoFrame(tb, f, true), kErrAnswerTimeOut);
  EXPECT_EQ(reported_at - rig.port->sent[0].at, 100 + 2000);
}

TEST(InfoExchange, RetriedThenAnswered) {
  ScriptedRig rig;
  const TB text = TB::FromText("ZRP");
  rig.port->ReplyTo(1, BadCrc(DataFrame(0x09, text)));
  rig.port->ReplyTo(2, DataFrame(0x09, text));
  TB tb, f = InfoFrame();
  EXPECT_EQ(rig.proto->SendInfoFrame(tb, f, true), 0);
  EXPECT_EQ(tb, text);
  EXPECT_EQ(rig.port->sent.size(), 2u);
  EXPECT_FALSE(rig.proto->mAE->ZRPError);
  EXPECT_TRUE(rig.host.reports.empty());
}

// Junk that leaves a few bytes after the start byte: a bad frame, retried,
// with no data part cut from it.
TEST(InfoExchange, JunkAnswerIsRetried) {
  ScriptedRig rig;
  // The third byte, 5, announces 5 + 12 = 17 bytes, exactly the length of the junk. Dropping the
  // 10 bytes before 0xAA leaves 7, whose own size byte 4 announces 16, so the frame is incomplete.
  TB junk{0x11, 0x22, 0x05, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 4, 0, 0, 0, 0};
  const TB text = TB::FromText("ZRP");
  rig.port->ReplyTo(1, junk);
  rig.port->ReplyTo(2, DataFrame(0x09, text));
  TB tb{4}, f = InfoFrame();
  EXPECT_EQ(rig.proto->SendInfoFrame(tb, f, true), 0);
  EXPECT_EQ(rig.port->sent.size(), 2u);
  EXPECT_EQ(tb, text);
  EXPECT_TRUE(rig.host.reports.empty());
}

// With validation asked for, a 16-byte answer is an acknowledgement: its
// command code is checked and its report decoded.
TEST(InfoExchange, SixteenByteAnswerWithValidation) {
  struct Case {
    const char* name;
    TB answer;
    Numbers reports;
  } cases[] = {
      {"decoded", AckFrame(0x09, {0, 0, 0, 0, 0, 0x80}), {}},
      {"another command", AckFrame(0x49, {0, 0, 0, 0, 0, 0x80}), {kErrAnswerTimeOut, kErrOtherRequest}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    rig.proto->MAX_READ_ERROR(1);
    rig.port->ReplyTo(1, c.answer);
    TB tb, f = InfoFrame(0x09);
    EXPECT_EQ(rig.proto->SendInfoFrame(tb, f, true), c.reports.empty() ? 0 : c.reports.back());
    EXPECT_EQ(rig.host.Numbers(), c.reports);
    EXPECT_EQ(rig.proto->LastAnswer, c.answer);
    // Both answers carry the 0x80 that sets this flag. With the wrong command code the report is
    // not decoded, so the flag stays false.
    EXPECT_EQ(rig.proto->mAE->AE_StartupEnd, c.reports.empty());
    // The data part is cut out even when the command code is refused: 4 bytes from offset 9, as in
    // any 16-byte frame.
    EXPECT_EQ(tb, TB(c.answer.data() + 9, 4));
  }
}

// ---- Failures of the link inside an exchange

TEST(ExchangeTraps, LinkFailureIsReported) {
  ScriptedRig rig;
  // The number raised by the port becomes the status of both exchanges, and each reports it once
  // with the protocol object as the source.
  rig.port->FailOn("WaitMinForNChar", 8012);
  TB c = CopyFrame(0xD1), i = InfoFrame(), tb;
  EXPECT_EQ(rig.proto->SendCopyFrame(c), 8012);
  EXPECT_EQ(rig.proto->SendInfoFrame(tb, i, true), 8012);
  EXPECT_EQ(rig.host.Numbers(), (Numbers{8012, 8012}));
  for (const auto& r : rig.host.reports) EXPECT_EQ(r.source, ObjectRef(rig.proto));
}

// A frame too short to carry a control byte fails after the previous
// acknowledgement was checked; nothing new becomes pending.
TEST(ExchangeTraps, FailureAfterThePendingCheck) {
  ScriptedRig rig;
  rig.proto->LateAnswerAllowed(true);
  rig.proto->WriteLateCheck(true);
  TB w = WriteFrameFor(0x81);
  ASSERT_EQ(rig.proto->SendWriteFrame(w), 0);
  rig.port->ArriveIn(0, AckFrame(0x81));
  // Two bytes, while the control byte is byte 3, so reading it raises the subscript error. The
  // first write's acknowledgement was good and has been settled by then, which leaves the
  // subscript error as the only report.
  TB shorty{0xAA, 0x00};
  EXPECT_EQ(rig.proto->SendWriteFrame(shorty), kErrSubscript);
  EXPECT_FALSE(rig.proto->WritePending);
  EXPECT_EQ(rig.host.Numbers(), Numbers{kErrSubscript});
}

}  // namespace
}  // namespace brevlink
