#include <gtest/gtest.h>

#include "protocol/wire_format.h"
#include "tests/support/hex.h"
#include "tests/support/recording_packet_library.h"
#include "tests/support/scripted_port.h"

namespace brevlink {
namespace {

using test::AckFrame;
using test::DataFrame;
using test::ToHex;

TB Slice(const TB& tb, size_t from, size_t n) { return TB(tb.data() + from, n); }
TB Cat(TB a, const TB& b) {
  a.Append(b);
  return a;
}

class AnswerCheck : public ::testing::Test {
 protected:
  std::shared_ptr<test::RecordingPacketLibrary> packets_ = std::make_shared<test::RecordingPacketLibrary>();
  ScopedPacketLibrary scoped_{packets_};
  test::ScriptedRig rig_;
  TB ack_ = AckFrame(0x81, {0, 0, 0, 0, 0, 0, 0, 0, 0x11});

  void SetUp() override { packets_->calls.clear(); }
  std::vector<TB> Verified() const {
    std::vector<TB> r;
    for (const auto& c : packets_->CallsNamed("VerifyCRC")) r.push_back(c.tb1);
    return r;
  }
};

TEST_F(AnswerCheck, WholeAcknowledgementIsVerifiedOnceWithoutWaiting) {
  TB tb = ack_;
  const int64_t t0 = rig_.Now();
  EXPECT_EQ(rig_.proto->CheckAnswerFrame(tb, false), wire::kFrameValid);
  EXPECT_EQ(Verified(), std::vector<TB>{ack_});
  EXPECT_EQ(rig_.Now(), t0);
}

TEST_F(AnswerCheck, BytesBeforeTheStartByteAreDropped) {
  TB tb = Cat(TB{0x11, 0x22}, ack_);
  EXPECT_EQ(rig_.proto->CheckAnswerFrame(tb, false), wire::kFrameValid);
  EXPECT_EQ(tb, ack_);
  EXPECT_EQ(Verified(), std::vector<TB>{ack_});
}

TEST_F(AnswerCheck, NoStartByteLeavesTheBufferAlone) {
  for (TB tb : {TB{0x11, 0x22, 0x55}, TB(std::vector<uint8_t>{}), TB()}) {
    const TB before = tb;
    EXPECT_EQ(rig_.proto->CheckAnswerFrame(tb, false), 0);
    EXPECT_EQ(tb, before);
  }
  EXPECT_TRUE(Verified().empty());
}

// A short frame gets one more read, within 500 ms, and no more.
TEST(AnswerCheckWait, ShortFrameGetsOneMoreRead) {
  const TB ack = AckFrame(0x81);
  struct Case {
    const char* name;
    size_t more;      // bytes of the frame that arrive later
    int64_t arrival;  // ms after the check starts
    uint8_t result;
    int64_t waited;  // time the check took
    size_t length;   // of the buffer afterwards
  } cases[] = {
      {"rest arrives early", 6, 120, wire::kFrameValid, 120, 16},
      {"nothing arrives", 0, 0, wire::kFrameIncomplete, 500, 10},
      {"too little arrives", 3, 100, wire::kFrameIncomplete, 500, 13},
      {"rest arrives too late", 6, 501, wire::kFrameIncomplete, 500, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedRig rig;
    TB tb = Slice(ack, 0, 10);
    if (c.more > 0) rig.port->ArriveIn(c.arrival, Slice(ack, 10, c.more));
    const int64_t t0 = rig.Now();
    EXPECT_EQ(rig.proto->CheckAnswerFrame(tb, false), c.result);
    EXPECT_EQ(rig.Now() - t0, c.waited);
    EXPECT_EQ(tb.size(), c.length);
  }
}

// The one more read takes what the frame lacks, and leaves the next answer
// waiting behind it alone.
TEST_F(AnswerCheck, OneMoreReadTakesOnlyWhatTheFrameLacks) {
  const TB next = AckFrame(0x81, {0, 0, 0, 0, 0, 0, 0, 0, 0x22});
  TB tb = Slice(ack_, 0, 10);
  rig_.port->ArriveIn(0, Cat(Slice(ack_, 10, 6), next));
  EXPECT_EQ(rig_.proto->CheckAnswerFrame(tb, false), wire::kFrameValid);
  EXPECT_EQ(tb, ack_);
  EXPECT_EQ(rig_.port->GetInput(0), next);
}

TEST_F(AnswerCheck, SecondPassNeverWaits) {
  TB tb = Slice(ack_, 0, 10);
  rig_.port->ArriveIn(0, Slice(ack_, 10, 6));
  const int64_t t0 = rig_.Now();
  EXPECT_EQ(rig_.proto->CheckAnswerFrame(tb, true), wire::kFrameIncomplete);
  EXPECT_EQ(rig_.Now(), t0);
  EXPECT_EQ(tb.size(), 10u);
}

// Size byte 0 stands for 256: the frame is 268 bytes long.
TEST_F(AnswerCheck, SizeZeroMeans268Bytes) {
  TB data = TB::Zeros(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i);
  const TB full = DataFrame(0x40, data);
  ASSERT_EQ(full.size(), 268u);
  ASSERT_EQ(full[2], 0);

  TB whole = full;
  EXPECT_EQ(rig_.proto->CheckAnswerFrame(whole, false), wire::kFrameValid);

  TB part = Slice(full, 0, 200);
  rig_.port->ArriveIn(30, Slice(full, 200, 68));
  const int64_t t0 = rig_.Now();
  EXPECT_EQ(rig_.proto->CheckAnswerFrame(part, false), wire::kFrameValid);
  EXPECT_EQ(rig_.Now() - t0, 30);
  EXPECT_EQ(part, full);
}

// Only the start byte and a few more bytes are in: the check waits for the
// size byte, then for the length it announces.
TEST_F(AnswerCheck, HeaderOnlyWaitsForTheAnnouncedLength) {
  const TB full = DataFrame(0x40, TB::Zeros(20));
  TB tb = Slice(full, 0, 2);
  rig_.port->ArriveIn(10, Slice(full, 2, 5));
  rig_.port->ArriveIn(80, Slice(full, 7, full.size() - 7));
  const int64_t t0 = rig_.Now();
  EXPECT_EQ(rig_.proto->CheckAnswerFrame(tb, false), wire::kFrameValid);
  EXPECT_EQ(rig_.Now() - t0, 80);
  EXPECT_EQ(tb, full);
}

// The rest after the first frame starts on that frame's last byte, so a first
// frame one byte short still gives up the whole frame behind it.
TEST(AnswerCheckRest, LaterFrameInTheSameBufferWins) {
  const TB first = AckFrame(0x81, {0, 0, 0, 0, 0, 0, 0, 0, 0x11});
  const TB second = AckFrame(0x81, {0, 0, 0, 0, 0, 0, 0, 0, 0x22});
  for (size_t first_bytes : {size_t{16}, size_t{15}}) {
    SCOPED_TRACE(first_bytes);
    auto packets = std::make_shared<test::RecordingPacketLibrary>();
    ScopedPacketLibrary scoped(packets);
    test::ScriptedRig rig;
    packets->calls.clear();
    TB tb = Cat(Slice(first, 0, first_bytes), second);
    EXPECT_EQ(rig.proto->CheckAnswerFrame(tb, false), wire::kFrameValid);
    EXPECT_EQ(tb, second);
    // Once inside the check of the rest, once for the result.
    std::vector<TB> verified;
    for (const auto& c : packets->CallsNamed("VerifyCRC")) verified.push_back(c.tb1);
    EXPECT_EQ(verified, (std::vector<TB>{second, second}));
  }
}

TEST_F(AnswerCheck, TrailingBytesWithoutStartByteSpoilTheFrame) {
  TB tb = Cat(ack_, TB{0x01, 0x02});
  EXPECT_NE(rig_.proto->CheckAnswerFrame(tb, false), wire::kFrameValid);
  EXPECT_EQ(tb.size(), 18u);
  EXPECT_EQ(Verified().size(), 1u);
  EXPECT_EQ(Verified()[0].size(), 18u);
}

TEST_F(AnswerCheck, BadCrcIsWhatTheLibrarySays) {
  TB tb = test::BadCrc(ack_);
  const uint8_t r = rig_.proto->CheckAnswerFrame(tb, false);
  EXPECT_NE(r, wire::kFrameValid);
  EXPECT_NE(r, wire::kFrameIncomplete);
  EXPECT_NE(r, 0);
}

}  // namespace
}  // namespace brevlink
