#include <gtest/gtest.h>

#include "protocol/packet_library.h"

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "tests/support/scripted_port.h"

namespace brevlink {
namespace {

using test::AckFrame;
using test::BadCrc;
using test::DataFrame;
using test::ReadFrameFor;
using test::ScriptedRig;
using test::WriteFrameFor;

using Numbers = std::vector<int32_t>;

std::vector<int64_t> Gaps(const ScriptedRig& rig) {
  std::vector<int64_t> g;
  for (size_t i = 1; i < rig.port->sent.size(); ++i) g.push_back(rig.port->sent[i].at - rig.port->sent[i - 1].at);
  return g;
}

TB Bytes(size_t n, uint8_t first = 0) {
  TB d = TB::Zeros(n);
  for (size_t i = 0; i < n; ++i) d[static_cast<int64_t>(i)] = static_cast<uint8_t>(first + i);
  return d;
}

class PendingAnswers : public ::testing::Test {
 protected:
  ScriptedRig rig_;
  Protocole& p() { return *rig_.proto; }
  AutoErrors& ae() { return *rig_.proto->mAE; }
  test::ScriptedPort& port() { return *rig_.port; }
};

TEST_F(PendingAnswers, NothingPendingReturnsAtOnce) {
  TB tb{9, 9};
  const int64_t t0 = rig_.Now();
  EXPECT_EQ(p().CheckWritePendingAnswer(), 0);
  EXPECT_EQ(p().CheckReadPendingAnswer(tb), 0);
  EXPECT_EQ(tb, (TB{9, 9}));
  EXPECT_EQ(rig_.Now(), t0);
  EXPECT_TRUE(port().sent.empty());
  EXPECT_TRUE(port().min_waits.empty());
}

// ---- Write acknowledgements

TEST_F(PendingAnswers, WriteRetriedOnBadCrcTwiceThenGood) {
  const TB frame = WriteFrameFor(0x81);
  const TB ack = AckFrame(0x81);
  port().ReplyTo(1, BadCrc(ack));
  port().ReplyTo(2, BadCrc(ack));
  port().ReplyTo(3, ack);
  TB f = frame;
  EXPECT_EQ(p().SendWriteFrame(f), 0);
  ASSERT_EQ(port().sent.size(), 3u);
  for (const auto& s : port().sent) EXPECT_EQ(s.bytes, frame);
  for (const auto& s : port().sent) EXPECT_TRUE(s.flush);
  EXPECT_EQ(Gaps(rig_), (std::vector<int64_t>{500, 500}));
  EXPECT_EQ(port().min_waits, (std::vector<int32_t>{16}));  // not repeated for a retry
  EXPECT_TRUE(rig_.host.reports.empty());
  EXPECT_FALSE(ae().ZRPError);
  EXPECT_FALSE(p().WritePending);
  EXPECT_EQ(p().LastAnswer, ack);
}

// With late checking, the frame sent after the retried one goes out again.
TEST_F(PendingAnswers, LateWriteRetriedResendsTheNextFrame) {
  p().LateAnswerAllowed(true);
  p().WriteLateCheck(true);
  TB a = WriteFrameFor(0x81), b = WriteFrameFor(0x83);
  port().ReplyTo(1, BadCrc(AckFrame(0x81)));
  port().ReplyTo(3, AckFrame(0x81));  // a, sent again
  port().ReplyTo(4, AckFrame(0x83));  // b, sent again
  EXPECT_EQ(p().SendWriteFrame(a), 0);
  EXPECT_TRUE(p().WritePending);
  EXPECT_EQ(port().sent.size(), 1u);
  EXPECT_EQ(p().SendWriteFrame(b), 0);  // the status of a
  ASSERT_EQ(port().sent.size(), 4u);
  EXPECT_EQ(port().sent[1].bytes, b);
  EXPECT_FALSE(port().sent[1].flush);  // a's acknowledgement may be on its way
  EXPECT_EQ(port().sent[2].bytes, a);
  EXPECT_EQ(port().sent[3].bytes, b);
  EXPECT_TRUE(port().sent[3].flush);
  EXPECT_TRUE(p().WritePending);
  EXPECT_TRUE(port().min_waits.empty());  // late checks do not wait for the line
  // Assigning the flag again checks b.
  p().WriteLateCheck(false);
  EXPECT_FALSE(p().WritePending);
  EXPECT_EQ(p().LastAnswer, AckFrame(0x83));
  EXPECT_EQ(port().sent.size(), 4u);
  EXPECT_TRUE(rig_.host.reports.empty());
}

// The time-out of each attempt depends on the frame; a host that answers 0
// leaves the flags clear.
TEST(PendingAnswerCases, WriteTimeOutPerAttempt) {
  struct Case {
    uint8_t control;
    int32_t host_answer;  // 1: the number itself
    int64_t gap;          // between two sendings: limit + 1 ms, then 500 ms
    bool flags;
  } cases[] = {{0x41, 1, 1001, true}, {0x81, 1, 5501, true}, {0x41, 0, 1001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    ScriptedRig rig;
    if (c.host_answer == 0) rig.host.answer = [](int32_t) { return 0; };
    TB f = WriteFrameFor(c.control);
    const int32_t status = rig.proto->SendWriteFrame(f);
    EXPECT_EQ(rig.port->sent.size(), 3u);
    EXPECT_EQ(Gaps(rig), (std::vector<int64_t>{c.gap, c.gap}));
    EXPECT_EQ(rig.host.Numbers(), Numbers{kErrAnswerTimeOut});
    EXPECT_EQ(status, c.host_answer == 0 ? 0 : kErrAnswerTimeOut);
    EXPECT_EQ(rig.proto->mAE->AE_TimeOut, c.flags);
    EXPECT_EQ(rig.proto->mAE->ZRPError, c.flags);
  }
}

TEST_F(PendingAnswers, AcknowledgementInJustBeforeTheLimitCounts) {
  TB f = WriteFrameFor(0x41);
  port().ReplyTo(1, AckFrame(0x41), 500);
  EXPECT_EQ(p().SendWriteFrame(f), 0);
  EXPECT_EQ(port().sent.size(), 1u);
  EXPECT_EQ(rig_.Now() - port().sent[0].at, 500);
}

TEST(PendingAnswerCases, WriteAcknowledgementFailures) {
  const TB refused = AckFrame(0x81, {0, 0, 2});  // validation byte 2
  struct Case {
    const char* name;
    TB answer;
    Numbers reports;
  } cases[] = {
      {"bad crc", BadCrc(AckFrame(0x81)), {kErrBadAnswerFrame}},
      {"validation refused", refused, {kErrNotValidated}},
      {"another command's answer", AckFrame(0x01), {kErrOtherRequest}},
      // The decoder reports at each attempt, the check again at its end.
      {"device reports a bad command",
       AckFrame(0x81, {0, 0, 0, 0, 0x01}),
       {static_cast<int32_t>(0x8004002A), static_cast<int32_t>(0x8004002A), static_cast<int32_t>(0x8004002A)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    rig.proto->MAX_WRITE_ERROR(2);
    rig.port->ReplyTo(1, c.answer);
    rig.port->ReplyTo(2, c.answer);
    TB f = WriteFrameFor(0x81);
    EXPECT_EQ(rig.proto->SendWriteFrame(f), c.reports.back());
    EXPECT_EQ(rig.port->sent.size(), 2u);
    EXPECT_EQ(rig.host.Numbers(), c.reports);
    EXPECT_EQ(rig.host.reports.back().source, ObjectRef(rig.proto));
    if (c.reports.size() > 1) {
      EXPECT_EQ(rig.host.reports[0].source, ObjectRef(rig.proto->mAE));
    }
    EXPECT_TRUE(rig.proto->mAE->ZRPError);
    EXPECT_FALSE(rig.proto->mAE->AE_TimeOut);
    EXPECT_FALSE(rig.proto->WritePending);
  }
}

// The status request's acknowledgement carries the error count in the byte
// that other acknowledgements use for validation: it is the report asked for.
TEST_F(PendingAnswers, StatusRequestWithErrorsIsDecodedNotRefused) {
  port().ReplyTo(1, AckFrame(0x41, {11, 9, 2, 7}));  // CRC error, frames 7 to 9, count 2
  TB f = WriteFrameFor(0x41);
  EXPECT_EQ(p().SendWriteFrame(f), 0);
  EXPECT_EQ(port().sent.size(), 1u);
  EXPECT_EQ(ae().AE_ErrorCount, 2);
  EXPECT_EQ(ae().AE_UARTError, 11);
  EXPECT_EQ(ae().AE_FirstPacket, 7);
  EXPECT_EQ(ae().AE_LastPacket, 9);
  EXPECT_TRUE(rig_.host.reports.empty());
}

// A read answer for another address is the answer to another request (this
// one was lost on the line): it is never handed over as this read's data.
TEST_F(PendingAnswers, ReadAnswerForAnotherRequestIsRetried) {
  const TB data = Bytes(4, 0x50);
  TB f = ReadFrameFor(0x40, 4);
  // The same read of the next address: a whole, valid answer, but not to f.
  ZrpPacketLibrary packets;
  TB internal{0x40, 3, 0x01, 0x20, 1, 4};
  TB other_data = Bytes(4, 0x90);
  TB wrong = packets.CreatePacket(internal, other_data, 0).ToTB();
  port().ReplyTo(1, wrong, 10);
  port().ReplyTo(2, DataFrame(0x40, data), 10);
  TB tb;
  EXPECT_EQ(p().SendReadFrame(tb, f), 0);
  EXPECT_EQ(tb, data);
  EXPECT_EQ(port().sent.size(), 2u);
  EXPECT_TRUE(rig_.host.reports.empty());
}

TEST_F(PendingAnswers, WriteFrameWithoutValidationIsNotPending) {
  TB f = WriteFrameFor(0x80);
  const int64_t t0 = rig_.Now();
  EXPECT_EQ(p().SendWriteFrame(f), 0);
  EXPECT_FALSE(p().WritePending);
  EXPECT_EQ(port().sent.size(), 1u);
  EXPECT_EQ(rig_.Now(), t0);
}

TEST_F(PendingAnswers, LateCheckFlagsNeedPermission) {
  p().LateAnswerAllowed(true);
  p().WriteLateCheck(true);
  TB f = WriteFrameFor(0x81);
  EXPECT_EQ(p().SendWriteFrame(f), 0);
  ASSERT_TRUE(p().WritePending);
  port().ArriveIn(0, AckFrame(0x81));

  p().LateAnswerAllowed(false);
  p().WriteLateCheck(false);
  p().ReadLateCheck(true);
  EXPECT_TRUE(p().WriteLateCheck());
  EXPECT_FALSE(p().ReadLateCheck());
  EXPECT_TRUE(p().WritePending);  // nothing was checked

  p().LateAnswerAllowed(true);
  p().WriteLateCheck(true);  // the same value: still checks
  EXPECT_FALSE(p().WritePending);
  EXPECT_EQ(p().LastAnswer, AckFrame(0x81));
}

// ---- Read answers

// The per-attempt limit comes from the frame; with nothing answering, the
// attempt fails at the first 200 ms poll past the limit.
TEST(PendingAnswerCases, ReadLimitFromTheFrame) {
  struct Case {
    const char* name;
    uint8_t control, length;
    int32_t expected;  // bytes awaited
    int64_t failed_at;
  } cases[] = {
      {"4 bytes: 50 x 16 + 400", 0x40, 4, 16, 1400},
      {"256 bytes: 50 x 268 + 400", 0x40, 0, 268, 14000},
      {"sequential", 0x48, 4, 16, 5200},
      {"validation", 0x41, 4, 16, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    rig.proto->MAX_READ_ERROR(1);
    int64_t reported_at = -1;
    rig.host.answer = [&](int32_t n) {
      reported_at = rig.Now();
      return n;
    };
    TB tb{7};
    TB f = ReadFrameFor(c.control, c.length);
    EXPECT_EQ(rig.proto->SendReadFrame(tb, f), kErrAnswerTimeOut);
    EXPECT_EQ(reported_at - rig.port->sent[0].at, c.failed_at);
    EXPECT_EQ(rig.port->min_waits, (std::vector<int32_t>{c.expected}));
    EXPECT_EQ(rig.host.Numbers(), Numbers{kErrAnswerTimeOut});
    EXPECT_TRUE(rig.proto->mAE->AE_TimeOut);
    EXPECT_TRUE(rig.proto->mAE->ZRPError);
    EXPECT_FALSE(rig.proto->ReadPending);
    EXPECT_EQ(tb, TB{7});
  }
}

TEST_F(PendingAnswers, ReadAnswered) {
  const TB data = Bytes(4, 0x30);
  const TB answer = DataFrame(0x40, data);
  port().ReplyTo(1, answer, 30);
  TB tb, f = ReadFrameFor(0x40, 4);
  EXPECT_EQ(p().SendReadFrame(tb, f), 0);
  EXPECT_EQ(tb, data);
  EXPECT_EQ(p().LastReadFull, Variant(answer));
  EXPECT_FALSE(ae().ZRPError);
  EXPECT_FALSE(p().ReadPending);
  EXPECT_TRUE(rig_.host.reports.empty());
  EXPECT_EQ(rig_.Now() - port().sent[0].at, 30);  // the poll ends when the answer is in
}

// A whole answer that comes in during the last poll before the limit is
// the answer, not a device acknowledgement.
TEST_F(PendingAnswers, ReadAnswerDuringTheLastPollIsTaken) {
  const TB data = Bytes(4, 0x10);
  port().ReplyTo(1, DataFrame(0x40, data), 1300);
  TB tb, f = ReadFrameFor(0x40, 4);
  EXPECT_EQ(p().SendReadFrame(tb, f), 0);
  EXPECT_EQ(tb, data);
  EXPECT_EQ(port().sent.size(), 1u);
  EXPECT_TRUE(rig_.host.reports.empty());
}

// An acknowledgement in place of 8 data bytes: decoded, and the attempt fails.
TEST(PendingAnswerCases, ReadAnsweredWithAnAcknowledgement) {
  struct Case {
    const char* name;
    TB ack;
    bool kept, decoded;
  } cases[] = {
      {"passes the checks", AckFrame(0x40, {0, 0, 0, 0, 0, 0x80}), true, true},
      {"another command", AckFrame(0x20, {0, 0, 0, 0, 0, 0x80}), true, false},
      {"not validated", AckFrame(0x40, {0, 0, 1, 0, 0, 0x80}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    rig.proto->MAX_READ_ERROR(2);
    rig.port->ReplyTo(1, c.ack, 10);
    rig.port->ReplyTo(2, c.ack, 10);
    TB tb, f = ReadFrameFor(0x40, 8);
    EXPECT_EQ(rig.proto->SendReadFrame(tb, f), kErrReadGotAck);
    EXPECT_EQ(rig.port->sent.size(), 2u);
    EXPECT_EQ(rig.host.Numbers(), Numbers{kErrReadGotAck});
    EXPECT_EQ(rig.proto->mAE->AE_StartupEnd, c.decoded);
    EXPECT_EQ(rig.proto->LastAnswer == c.ack, c.kept);
    EXPECT_FALSE(rig.proto->mAE->AE_TimeOut);
    EXPECT_TRUE(rig.proto->mAE->ZRPError);
  }
}

TEST_F(PendingAnswers, BytesLeftAfterAFailedRead) {
  p().MAX_READ_ERROR(1);
  const TB junk = Bytes(10, 0x60);
  port().ReplyTo(1, junk, 5);
  TB tb{1}, f = ReadFrameFor(0x40, 8);
  EXPECT_EQ(p().SendReadFrame(tb, f), kErrBytesLeft);
  EXPECT_EQ(rig_.host.Numbers(), Numbers{kErrBytesLeft});
  EXPECT_EQ(p().LastReadFull, Variant(junk));
  EXPECT_TRUE(tb.empty());  // nothing was left behind the bytes moved
  EXPECT_EQ(port().Waiting(), 0);
  EXPECT_FALSE(ae().AE_TimeOut);  // the failure reported is not the time-out
  EXPECT_TRUE(ae().ZRPError);
}

TEST_F(PendingAnswers, ReadRetriedAfterBadCrc) {
  const TB data = Bytes(6, 0x40);
  port().ReplyTo(1, BadCrc(DataFrame(0x40, data)));
  port().ReplyTo(2, DataFrame(0x40, data));
  TB tb, f = ReadFrameFor(0x40, 6);
  EXPECT_EQ(p().SendReadFrame(tb, f), 0);
  EXPECT_EQ(tb, data);
  EXPECT_EQ(Gaps(rig_), std::vector<int64_t>{250});
  EXPECT_TRUE(port().sent[1].flush);
  EXPECT_TRUE(rig_.host.reports.empty());
  EXPECT_FALSE(ae().ZRPError);
}

// Answers that leave too little for the data part fail the attempt and are
// retried; they never end the check with a subscript failure.
TEST(PendingAnswerCases, ShortenedReadAnswersAreRetried) {
  const TB good4 = DataFrame(0x40, Bytes(4, 0x70)), good8 = DataFrame(0x40, Bytes(8, 0x70));
  TB junk_then_part{1, 2, 3, 4, 5};
  junk_then_part.Append(TB(good4.data(), 11));
  TB two_acks = AckFrame(0x40);
  two_acks.Append(AckFrame(0x40, {0, 0, 0, 0, 0, 0x80}));
  struct Case {
    const char* name;
    uint8_t length;
    TB first, second;
  } cases[] = {
      // 5 junk bytes and 11 of the frame: incomplete after the drop.
      {"junk before a partial frame", 4, junk_then_part, good4},
      // Two acknowledgements for an 8-byte read: the later one is a valid
      // frame, but 16 bytes cannot hold 8 data bytes.
      {"valid frame too short", 8, two_acks, good8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    rig.proto->MAX_READ_ERROR(2);
    rig.port->ReplyTo(1, c.first);
    rig.port->ReplyTo(2, c.second);
    TB tb, f = ReadFrameFor(0x40, c.length);
    EXPECT_EQ(rig.proto->SendReadFrame(tb, f), 0);
    EXPECT_EQ(rig.port->sent.size(), 2u);
    EXPECT_EQ(tb, Bytes(c.length, 0x70));
    EXPECT_TRUE(rig.host.reports.empty());
  }
}

TEST(PendingAnswerCases, ReadAttemptLimits) {
  for (int16_t limit : {0, 1, 3}) {
    SCOPED_TRACE(limit);
    ScriptedRig rig;
    rig.proto->MAX_READ_ERROR(limit);
    TB tb, f = ReadFrameFor(0x40, 4);
    EXPECT_EQ(rig.proto->SendReadFrame(tb, f), kErrAnswerTimeOut);
    EXPECT_EQ(rig.port->sent.size(), static_cast<size_t>(std::max<int16_t>(limit, 1)));
    EXPECT_EQ(rig.host.Numbers(), Numbers{kErrAnswerTimeOut});
  }
}

// A read that asks for validation checks the command code; a mismatch is
// reported at once and again at the end, unless the host accepts it.
TEST(PendingAnswerCases, ValidatedReadChecksTheCommand) {
  for (int32_t host_answer : {1, 0}) {
    SCOPED_TRACE(host_answer);
    ScriptedRig rig;
    rig.proto->MAX_READ_ERROR(1);
    if (host_answer == 0) rig.host.answer = [](int32_t) { return 0; };
    rig.port->ReplyTo(1, DataFrame(0x21, Bytes(4, 5)));
    TB tb, f = ReadFrameFor(0x41, 4);
    const int32_t status = rig.proto->SendReadFrame(tb, f);
    EXPECT_EQ(rig.port->sent.size(), 1u);
    EXPECT_EQ(tb, Bytes(4, 5));
    if (host_answer == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rig.host.Numbers(), Numbers{kErrOtherRequest});
      EXPECT_FALSE(rig.proto->mAE->ZRPError);
    } else {
      EXPECT_EQ(status, kErrOtherRequest);
      EXPECT_EQ(rig.host.Numbers(), (Numbers{kErrOtherRequest, kErrOtherRequest}));
      EXPECT_TRUE(rig.proto->mAE->ZRPError);
    }
  }
}

TEST_F(PendingAnswers, ValidatedReadDecodesTheReport) {
  // A 4-byte read with validation: its answer is 16 bytes, bytes 3 to 12 the report.
  const TB answer = AckFrame(0x41, {0, 0, 0, 0, 0, 0x20});
  port().ReplyTo(1, answer);
  TB tb, f = ReadFrameFor(0x41, 4);
  EXPECT_EQ(p().SendReadFrame(tb, f), 0);
  EXPECT_EQ(p().LastAnswer, answer);
  EXPECT_TRUE(ae().AE_UserConnected);
}

TEST_F(PendingAnswers, LateReadReturnsThePreviousAnswer) {
  p().LateAnswerAllowed(true);
  p().ReadLateCheck(true);
  const TB first = Bytes(4, 0xA0), second = Bytes(4, 0xB0);
  port().ReplyTo(1, DataFrame(0x40, first));
  port().ReplyTo(2, DataFrame(0x40, second), 5);
  TB tb{1}, f = ReadFrameFor(0x40, 4);
  EXPECT_EQ(p().SendReadFrame(tb, f), 0);
  EXPECT_EQ(tb, TB{1});
  EXPECT_TRUE(p().ReadPending);
  // The first answer waits in the input while the second frame goes out
  // unflushed.
  TB f2 = ReadFrameFor(0x40, 4);
  EXPECT_EQ(p().SendReadFrame(tb, f2), 0);
  EXPECT_FALSE(port().sent[1].flush);
  EXPECT_EQ(tb, first);
  TB tb2;
  EXPECT_EQ(p().CheckReadPendingAnswer(tb2), 0);
  EXPECT_EQ(tb2, second);
  EXPECT_FALSE(p().ReadPending);
}

TEST_F(PendingAnswers, LateReadRetriedResendsTheNextFrameOnlyWhenGiven) {
  p().LateAnswerAllowed(true);
  p().ReadLateCheck(true);
  TB a = ReadFrameFor(0x40, 4), b = ReadFrameFor(0x40, 5);
  port().ReplyTo(1, BadCrc(DataFrame(0x40, Bytes(4))));
  port().ReplyTo(3, DataFrame(0x40, Bytes(4)));
  port().ReplyTo(4, BadCrc(DataFrame(0x40, Bytes(5))));
  port().ReplyTo(5, DataFrame(0x40, Bytes(5, 1)));
  TB tb;
  EXPECT_EQ(p().SendReadFrame(tb, a), 0);
  EXPECT_EQ(p().SendReadFrame(tb, b), 0);
  ASSERT_EQ(port().sent.size(), 4u);
  EXPECT_EQ(port().sent[2].bytes, a);
  EXPECT_EQ(port().sent[3].bytes, b);
  EXPECT_EQ(tb, Bytes(4));

  // b's answer was bad: its check retries, but without a next frame
  // nothing more goes out.
  TB tb2;
  EXPECT_EQ(p().CheckReadPendingAnswer(tb2), 0);
  ASSERT_EQ(port().sent.size(), 5u);
  EXPECT_EQ(port().sent[4].bytes, b);
  EXPECT_EQ(tb2, Bytes(5, 1));
}

// A spoilt size byte makes the answer look short while the next read's
// answer waits behind it: the check fails the attempt and retries, it never
// hands over the next chunk's data as this one's.
TEST_F(PendingAnswers, LateReadNeverTakesTheNextAnswerForItsOwn) {
  p().LateAnswerAllowed(true);
  p().ReadLateCheck(true);
  const TB da = Bytes(4, 0xA0), db = Bytes(4, 0xB0);
  TB spoilt = DataFrame(0x40, da);
  spoilt[2] = 5;
  port().ReplyTo(1, spoilt);
  port().ReplyTo(2, DataFrame(0x40, db));
  port().ReplyTo(3, DataFrame(0x40, da));  // a, sent again
  port().ReplyTo(4, DataFrame(0x40, db));  // b, sent again after it
  TB tb, a = ReadFrameFor(0x40, 4), b = ReadFrameFor(0x40, 4);
  EXPECT_EQ(p().SendReadFrame(tb, a), 0);
  EXPECT_EQ(p().SendReadFrame(tb, b), 0);
  EXPECT_EQ(tb, da);
  EXPECT_EQ(port().sent.size(), 4u);
  EXPECT_EQ(p().CheckReadPendingAnswer(tb), 0);
  EXPECT_EQ(tb, db);
  EXPECT_TRUE(rig_.host.reports.empty());
}

// The device refused b and said so with an acknowledgement; c's answer
// follows it. b's check fails that attempt and sends b again (then c), rather
// than adopting c's answer, which the frame check alone would do.
TEST_F(PendingAnswers, LateReadRefusedByTheDeviceIsSentAgain) {
  p().LateAnswerAllowed(true);
  p().ReadLateCheck(true);
  const TB da = Bytes(8, 0xA0), db = Bytes(8, 0xB0), dc = Bytes(8, 0xC0);
  port().ReplyTo(1, DataFrame(0x40, da));
  port().ReplyTo(2, AckFrame(0x40, {0, 0, 1}));  // one frame in error
  port().ReplyTo(3, DataFrame(0x40, dc));
  port().ReplyTo(4, DataFrame(0x40, db));  // b, sent again
  port().ReplyTo(5, DataFrame(0x40, dc));  // c, sent again after it
  TB tb, a = ReadFrameFor(0x40, 8), b = ReadFrameFor(0x40, 8), c = ReadFrameFor(0x40, 8);
  EXPECT_EQ(p().SendReadFrame(tb, a), 0);
  EXPECT_EQ(p().SendReadFrame(tb, b), 0);
  EXPECT_EQ(tb, da);
  EXPECT_EQ(p().SendReadFrame(tb, c), 0);
  EXPECT_EQ(tb, db);
  ASSERT_EQ(port().sent.size(), 5u);
  EXPECT_EQ(port().sent[4].at - port().sent[2].at, 250);  // no wait for a time-out
  EXPECT_EQ(p().CheckReadPendingAnswer(tb), 0);
  EXPECT_EQ(tb, dc);
  EXPECT_TRUE(rig_.host.reports.empty());
}

// ---- Failures of the link inside a check

TEST_F(PendingAnswers, LinkFailureInsideACheckIsReportedAndClearsThePending) {
  p().LateAnswerAllowed(true);
  p().WriteLateCheck(true);
  p().ReadLateCheck(true);
  TB w = WriteFrameFor(0x81), r = ReadFrameFor(0x40, 4), tb{3};
  ASSERT_EQ(p().SendWriteFrame(w), 0);
  // Both kinds pending at once, the read set by hand: the exchanges collect
  // one kind before they send the other.
  p().ReadPending = true;
  p().PendingReadFrame = r;
  p().PendingReadTime = p().PendingWriteTime;
  ae().ZRPError = false;
  ae().AE_TimeOut = true;
  port().FailOn("InBufferCount", 8012);
  EXPECT_EQ(p().CheckWritePendingAnswer(), 8012);
  EXPECT_FALSE(p().WritePending);
  EXPECT_EQ(p().CheckReadPendingAnswer(tb), 8012);
  EXPECT_FALSE(p().ReadPending);
  EXPECT_EQ(rig_.host.Numbers(), (Numbers{8012, 8012}));
  EXPECT_FALSE(ae().ZRPError);  // not touched
  EXPECT_TRUE(ae().AE_TimeOut);
  EXPECT_EQ(tb, TB{3});
}

// The host's events run during the waits; a host that tears the object down
// from there ends the check with "object not set", not a crash.
TEST_F(PendingAnswers, HostDestroyingTheObjectDuringAWait) {
  auto proto = rig_.proto;
  int pumps = 0;
  SetEventPump([&] {
    if (++pumps == 3) proto->Destroy();
  });
  TB f = WriteFrameFor(0x81);
  EXPECT_EQ(proto->SendWriteFrame(f), kErrObjectNotSet);
  SetEventPump(nullptr);
  EXPECT_EQ(pumps, 3);
  EXPECT_FALSE(proto->WritePending);
}

// ---- Draining

// A drain checks what is pending and hands over what an earlier frame
// collected and kept for the next check; after it nothing is owed, and the
// next checks find nothing to hand over.
TEST_F(PendingAnswers, DrainHandsOverEveryAnswerOwed) {
  p().LateAnswerAllowed(true);
  p().ReadLateCheck(true);
  p().WriteLateCheck(true);
  p().MAX_WRITE_ERROR(1);
  const TB data = Bytes(4, 0xC0);
  port().ReplyTo(1, DataFrame(0x40, data));
  TB tb, r = ReadFrameFor(0x40, 4), w = WriteFrameFor(0x81);
  ASSERT_EQ(p().SendReadFrame(tb, r), 0);
  // The write collects the read's answer first and keeps it; its own
  // acknowledgement never comes.
  ASSERT_EQ(p().SendWriteFrame(w), 0);
  ASSERT_FALSE(p().ReadPending);
  ASSERT_TRUE(p().WritePending);

  // Only the kinds asked for.
  const DrainedAnswers none = p().DrainPendingAnswers(false, false);
  EXPECT_FALSE(none.write);
  EXPECT_FALSE(none.read);
  EXPECT_TRUE(p().WritePending);

  const DrainedAnswers d = p().DrainPendingAnswers();
  EXPECT_TRUE(d.write);
  EXPECT_EQ(d.write_status, kErrAnswerTimeOut);
  EXPECT_TRUE(p().AnswerState().write_check_failed());
  EXPECT_TRUE(d.read);
  EXPECT_EQ(d.read_status, 0);
  EXPECT_EQ(d.read_data, data);
  EXPECT_FALSE(p().AnswerState().read_check_failed());
  EXPECT_FALSE(p().WritePending);
  EXPECT_EQ(rig_.host.Numbers(), Numbers{kErrAnswerTimeOut});

  const size_t sent = port().sent.size();
  const DrainedAnswers again = p().DrainPendingAnswers();
  EXPECT_FALSE(again.write);
  EXPECT_FALSE(again.read);
  TB untouched{7};
  EXPECT_EQ(p().CheckReadPendingAnswer(untouched), 0);
  EXPECT_EQ(untouched, TB{7});
  EXPECT_EQ(port().sent.size(), sent);
}

}  // namespace
}  // namespace brevlink
