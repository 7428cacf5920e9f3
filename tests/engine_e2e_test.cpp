// The exchanges and the pending-answer checks through a pseudo-terminal, with
// the simulated device answering.
#include <gtest/gtest.h>

#include <chrono>

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "tests/support/sim_link.h"

namespace brevlink {
namespace {

using Numbers = std::vector<int32_t>;

// The byte count is narrowed to one byte, so 256 data bytes would go out with size 0.
TB WriteFrame(uint16_t address, const sim::Bytes& data) {
  return TB(test::BuildFrame(0x81, 3, address, 1, static_cast<uint8_t>(data.size()), data));
}
// The size byte carries the number of bytes wanted back, while the data part is a single byte
// whatever n is.
TB ReadFrame(uint16_t address, uint8_t n) { return TB(test::BuildFrame(0x40, 3, address, 1, n, {1})); }

// Uses the steady clock, so a change of the system time during a test cannot distort the result.
int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// link_ is declared before p_ because p_ refers to the protocol object inside it. The open status
// is checked in SetUp, so a link that failed to open stops the test before its body runs.
class EngineOnDevice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(link_.open_status(), 0); }
  test::SimLink link_;
  Protocole& p_ = link_.protocole();
};

TEST_F(EngineOnDevice, WriteAcknowledgedAndReadAnswered) {
  TB w = WriteFrame(0x100, {1, 2, 3, 4});
  EXPECT_EQ(p_.SendWriteFrame(w), 0);
  EXPECT_EQ(TB(link_.Peek(3, 0x100, 4)), (TB{1, 2, 3, 4}));
  EXPECT_FALSE(p_.mAE->ZRPError);
  EXPECT_EQ(p_.LastAnswer.size(), 16u);

  link_.Poke(3, 0x200, {9, 8, 7, 6, 5});
  TB tb, r = ReadFrame(0x200, 5);
  EXPECT_EQ(p_.SendReadFrame(tb, r), 0);
  EXPECT_EQ(tb, (TB{9, 8, 7, 6, 5}));
  ASSERT_TRUE(p_.LastReadFull.IsBytes());
  // The full frame is the 5 data bytes plus 12 bytes of framing.
  EXPECT_EQ(p_.LastReadFull.ToTB().size(), 17u);
  EXPECT_TRUE(link_.host().reports.empty());
}

TEST_F(EngineOnDevice, TwoBadCrcAnswersAreRecoveredByTheRetries) {
  link_.sim().CorruptNextAnswerCrcs(2);
  TB w = WriteFrame(0x300, {5, 6});
  EXPECT_EQ(p_.SendWriteFrame(w), 0);
  // One sending and two retries make 3. The count is never reset, so the read's three sendings
  // below bring it to 6. Failures that a retry recovers are not reported to the host.
  EXPECT_EQ(link_.sim().ReceivedFrames().size(), 3u);

  link_.Poke(3, 0x400, {0x42});
  link_.sim().CorruptNextAnswerCrcs(2);
  TB tb, r = ReadFrame(0x400, 1);
  EXPECT_EQ(p_.SendReadFrame(tb, r), 0);
  EXPECT_EQ(tb, TB{0x42});
  EXPECT_EQ(link_.sim().ReceivedFrames().size(), 6u);
  EXPECT_TRUE(link_.host().reports.empty());
  EXPECT_FALSE(p_.mAE->ZRPError);
}

// With late checking each exchange returns what the frame before it got.
TEST_F(EngineOnDevice, LateCheckingReturnsThePreviousFrame) {
  p_.LateAnswerAllowed(true);
  p_.WriteLateCheck(true);
  p_.MAX_WRITE_ERROR(1);
  link_.sim().CorruptNextAnswerCrcs(1);
  TB a = WriteFrame(0x500, {1}), b = WriteFrame(0x501, {2});
  EXPECT_EQ(p_.SendWriteFrame(a), 0);
  // The status belongs to a, but b has still been sent and is now the pending one. Only a's
  // acknowledgement was damaged: the device carried out both writes, as the two bytes read back
  // below show.
  EXPECT_EQ(p_.SendWriteFrame(b), kErrBadAnswerFrame);  // a's acknowledgement
  EXPECT_TRUE(p_.WritePending);
  EXPECT_EQ(p_.CheckWritePendingAnswer(), 0);  // b's
  EXPECT_EQ(TB(link_.Peek(3, 0x500, 2)), (TB{1, 2}));
  EXPECT_EQ(link_.host().Numbers(), Numbers{kErrBadAnswerFrame});

  p_.ReadLateCheck(true);
  link_.Poke(3, 0x600, {0x11, 0x12});
  link_.Poke(3, 0x700, {0x21, 0x22, 0x23});
  // The 0xEE is a marker: the first late read has no earlier frame to hand back and must leave tb
  // alone. The second read delivers the first one's data, and the pending check collects the last.
  TB tb{0xEE}, r1 = ReadFrame(0x600, 2), r2 = ReadFrame(0x700, 3);
  EXPECT_EQ(p_.SendReadFrame(tb, r1), 0);
  EXPECT_EQ(tb, TB{0xEE});
  EXPECT_EQ(p_.SendReadFrame(tb, r2), 0);
  EXPECT_EQ(tb, (TB{0x11, 0x12}));
  EXPECT_EQ(p_.CheckReadPendingAnswer(tb), 0);
  EXPECT_EQ(tb, (TB{0x21, 0x22, 0x23}));
  EXPECT_FALSE(p_.ReadPending);
  EXPECT_EQ(link_.host().Numbers(), Numbers{kErrBadAnswerFrame});
}

// A bad answer with more bytes right behind it (here the line repeats it):
// the failed read reports the bytes left (0x8004002E) and takes them, however
// soon after the answer they came.
TEST_F(EngineOnDevice, BytesRightBehindABadAnswerAreReportedAndTaken) {
  // With a single attempt the failure comes back at once and no retry can hide it.
  p_.MAX_READ_ERROR(1);
  link_.Poke(3, 0x800, {1, 2, 3, 4, 5});
  link_.sim().CorruptNextAnswerCrcs(1);
  link_.sim().RepeatNextAnswers(1);
  TB tb, r = ReadFrame(0x800, 5);
  EXPECT_EQ(p_.SendReadFrame(tb, r), kErrBytesLeft);
  EXPECT_EQ(link_.host().Numbers(), Numbers{kErrBytesLeft});
  EXPECT_EQ(p_.Com->InBufferCount(), 0);
}

TEST_F(EngineOnDevice, DeviceThatNeverAnswers) {
  p_.WriteTimeOut = 200;
  p_.MAX_WRITE_ERROR(3);
  link_.sim().IgnoreNextFrames(3);
  TB w = WriteFrame(0x800, {7});
  // The three attempts and two pauses add up to 3 * 200 + 2 * 500 = 1600 ms, and with the slack
  // the limit is 3100 ms.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(p_.SendWriteFrame(w), kErrAnswerTimeOut);
  const int64_t took = MsSince(t0);
  // Three attempts of 200 ms and two pauses of 500 ms; the rest is slack for
  // a loaded machine.
  EXPECT_GE(took, 3 * 200 + 2 * 500);
  EXPECT_LT(took, 3 * 200 + 2 * 500 + 1500);
  ASSERT_TRUE(link_.sim().WaitForReceived(3, 2000));
  EXPECT_EQ(link_.sim().Received().size(), 3u);
  // The three attempts that timed out give one report, made when the exchange gives up.
  EXPECT_EQ(link_.host().Numbers(), Numbers{kErrAnswerTimeOut});
  EXPECT_TRUE(p_.mAE->AE_TimeOut);
  EXPECT_TRUE(p_.mAE->ZRPError);
  EXPECT_FALSE(p_.WritePending);
}

}  // namespace
}  // namespace brevlink
