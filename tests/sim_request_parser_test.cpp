/*
 * Feeds timed bytes to RequestParser and checks the events it reports: complete frames, reception
 * errors with their code, and time-outs. Times are plain microsecond numbers passed in with the
 * bytes, so a test can place a byte exactly at or just past the allowed gap. The parser appends
 * its events to a vector owned by the caller. Byte-wise and run-wise feeding are compared on the
 * same random streams, and the events of arbitrary input also go through a DeviceModel to its
 * answer.
 */
#include <gtest/gtest.h>

#include "sim/line.h"
#include "sim/request_parser.h"
#include "tests/support/sim_link.h"

namespace brevlink::sim {
namespace {

// The longest silence allowed inside a frame: 5000 microseconds pass, 5001 time out.
constexpr Micros kGap = 5000;

// Feeds `bytes` one every `spacing` microseconds from `t`.
std::vector<RxEvent> FeedAll(RequestParser& p, const Bytes& bytes, Micros t = 0, Micros spacing = 100) {
  std::vector<RxEvent> out;
  for (uint8_t b : bytes) {
    // The first byte comes at the starting time itself, so five bytes from 0 at spacing 100 end at
    // 400.
    p.Feed(b, t, out);
    t += spacing;
  }
  return out;
}

// One data byte gives 13 bytes in all: data at index 9, CRC at 10 and 11, stop byte at 12. The
// damaged cases below rely on these positions.
const Bytes kStatus = test::BuildFrame(0x41, 0, 0, 0, 3, {1});

TEST(RequestParser, ReceptionOutcomes) {
  // XOR with a nonzero mask is sure to change the byte, whatever value BuildFrame put there.
  auto with = [](size_t at, uint8_t x) {
    Bytes b = kStatus;
    b[at] ^= x;
    return b;
  };
  // Three junk bytes must give a single error, not one each, and must not spoil the frame behind
  // them.
  Bytes junk_then = {0x00, 0x13, 0x55};
  junk_then.insert(junk_then.end(), kStatus.begin(), kStatus.end());
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::pair<RxEvent::Kind, uint8_t>> expected;
  } cases[] = {
      {"valid", kStatus, {{RxEvent::Kind::kFrame, 0}}},
      {"junk run, then a frame", junk_then, {{RxEvent::Kind::kError, kUartBadStart}, {RxEvent::Kind::kFrame, 0}}},
      {"CRC low", with(10, 1), {{RxEvent::Kind::kError, kUartCrcLow}}},
      {"CRC high", with(11, 0x80), {{RxEvent::Kind::kError, kUartCrcHigh}}},
      {"data byte", with(9, 2), {{RxEvent::Kind::kError, kUartCrcLow}}},
      {"stop byte", with(12, 0xFF), {{RxEvent::Kind::kError, kUartBadStop}}},
  };
  for (const auto& c : cases) {
    RequestParser p(kDefaultCrcSetting, kGap);
    const auto ev = FeedAll(p, c.bytes);
    // Must stop the test on a mismatch, because the loop indexes both lists by the same position
    // and back() needs an event.
    ASSERT_EQ(ev.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < ev.size(); ++i) {
      EXPECT_EQ(ev[i].kind, c.expected[i].first) << c.what;
      EXPECT_EQ(ev[i].uart_code, c.expected[i].second) << c.what;
    }
    if (ev.back().kind == RxEvent::Kind::kFrame) {
      EXPECT_EQ(ev.back().bytes, kStatus);
    }
    EXPECT_EQ(ev.back().addressee, 0) << c.what;
    // An error also has to end the frame, or the next bytes would be taken as its continuation.
    EXPECT_FALSE(p.InFrame()) << c.what;
  }
}

TEST(RequestParser, FrameOf268BytesAndOtherCrcSetting) {
  // 256 data bytes plus the 12 other bytes of a frame make 268.
  Bytes data(256, 0x5A);
  const Bytes big = test::BuildFrame(0x81, 1, 0, 1, 0, data);
  ASSERT_EQ(big.size(), 268u);
  RequestParser p(kDefaultCrcSetting, kGap);
  auto ev = FeedAll(p, big);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, RxEvent::Kind::kFrame);
  RequestParser other(0, kGap);
  ev = FeedAll(other, kStatus);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, RxEvent::Kind::kError) << "a device on another CRC setting refuses it";
}

TEST(RequestParser, SilenceInsideAFrameTimesOut) {
  RequestParser p(kDefaultCrcSetting, kGap);
  const Bytes first(kStatus.begin(), kStatus.begin() + 5);
  auto ev = FeedAll(p, first, 0, 100);  // last byte at 400
  EXPECT_TRUE(ev.empty());
  ASSERT_TRUE(p.Deadline());
  // The last byte came at 400, so the first moment past the gap is 400 + 5000 + 1 = 5401.
  EXPECT_EQ(*p.Deadline(), 400 + kGap + 1);
  p.Expire(400 + kGap, ev);
  EXPECT_TRUE(ev.empty()) << "exactly the gap is allowed";
  p.Expire(*p.Deadline(), ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].uart_code, kUartTimeOut);
  EXPECT_EQ(ev[0].addressee, 0);
  EXPECT_FALSE(p.Deadline());
  // The same gap noticed by the next byte: the late byte starts afresh.
  ev = FeedAll(p, first, 10'000, 100);
  // The five bytes before this ended at 10400. This frame starts at 15401, so its first byte both
  // reports the time-out and opens the new frame.
  ev = FeedAll(p, kStatus, 10'400 + kGap + 1);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].uart_code, kUartTimeOut);
  EXPECT_EQ(ev[1].kind, RxEvent::Kind::kFrame);
  // Between frames, silence is no error.
  p.Expire(1'000'000'000, ev);
  EXPECT_EQ(ev.size(), 2u);
}

// Streams of frames, junk, truncated frames and silences, taken in byte by
// byte and in runs of any length: the same events; and before each run, the
// receiver foretells when that run's first event comes, or that none does.
TEST(RequestParser, RunsAndForecastMatchByteByByte) {
  const Bytes block = test::BuildFrame(0x42, 0, 0x1000, 1, 0, Bytes(256, 0x33));
  FaultRng rng(9);
  for (int stream = 0; stream < 40; ++stream) {
    TimedBytes in;
    Micros t = 0;
    for (int part = 0; part < 30; ++part) {
      const uint64_t r = rng.Next();
      Bytes piece = r % 3 == 0 ? block : kStatus;
      if (r % 5 == 0) piece.resize(piece.size() / 2);  // cut short
      if (r % 7 == 0) piece = {0x13, 0x00, 0x7F};      // junk
      const Micros spacing = 1 + static_cast<Micros>((r >> 8) % 20);
      // The time advances before it is stored, and spacing is at least 1, so times strictly
      // increase along a stream.
      for (uint8_t b : piece) in.push_back({b, t += spacing});
      if ((r >> 16) % 4 == 0) t += kGap + static_cast<Micros>((r >> 20) % 3);  // around the gap
    }
    RequestParser single(kDefaultCrcSetting, kGap);
    RequestParser runs(kDefaultCrcSetting, kGap);
    std::vector<RxEvent> want, got;
    for (const auto& b : in) single.Feed(b.byte, b.at, want);
    for (size_t i = 0; i < in.size();) {
      // Runs are 1 to 300 bytes long, so one may split a frame or hold a whole 268-byte block and
      // more.
      const size_t n = std::min<size_t>(in.size() - i, 1 + rng.Next() % 300);
      // Has to be asked before Feed, since it forecasts from the state the earlier runs left.
      const auto forecast = runs.NextEvent(in.data() + i, n);
      const size_t before = got.size();
      runs.Feed(in.data() + i, n, got);
      if (got.size() == before)
        ASSERT_FALSE(forecast) << "stream " << stream << " at byte " << i;
      else
        ASSERT_EQ(forecast, got[before].at) << "stream " << stream << " at byte " << i;
      i += n;
    }
    ASSERT_EQ(got.size(), want.size()) << "stream " << stream;
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(got[k].kind, want[k].kind);
      EXPECT_EQ(got[k].bytes, want[k].bytes);
      EXPECT_EQ(got[k].uart_code, want[k].uart_code);
      EXPECT_EQ(got[k].addressee, want[k].addressee);
      EXPECT_EQ(got[k].at, want[k].at);
    }
  }
}

// Any byte stream: no crash, and a clean frame after a pause still gets through.
TEST(RequestParser, SurvivesArbitraryInput) {
  FaultRng rng(42);
  RequestParser p(kDefaultCrcSetting, kGap);
  DeviceModel dev;
  std::vector<RxEvent> ev;
  Micros t = 0;
  for (int round = 0; round < 200; ++round) {
    const size_t n = rng.Next() % 600;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t r = rng.Next();
      // Bias towards start bytes and small sizes so that frames get going.
      const uint8_t b = (r & 7) == 0 ? 0xAA : static_cast<uint8_t>(r >> 8);
      // About one byte in three comes after a jump of 0 to 9999 microseconds, so many jumps exceed
      // the gap and cut a frame short.
      t += (r >> 40) % 3 == 0 ? (r >> 20) % (2 * kGap) : 50;
      p.Feed(b, t, ev);
    }
    for (const auto& e : ev) {
      if (e.kind == RxEvent::Kind::kFrame)
        (void)dev.OnFrame(e.bytes, e.at);
      else
        (void)dev.OnReceptionError(e.uart_code, e.addressee, e.at);
    }
    ev.clear();
    (void)dev.Advance(t);
  }
  // Twice the gap is enough for Expire to close a frame left open by the random bytes. Its error
  // is cleared, so the clean frame must give exactly one event.
  t += 2 * kGap;
  p.Expire(t, ev);
  ev.clear();
  ev = FeedAll(p, kStatus, t);
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0].kind, RxEvent::Kind::kFrame);
  auto ack = dev.OnFrame(ev[0].bytes, t);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->size(), 16u);

  // Times from anywhere, backwards included: still no overflow or crash.
  RequestParser any(kDefaultCrcSetting, INT64_MAX);
  const Micros times[] = {INT64_MIN, -1, 0, INT64_MAX, 5, INT64_MAX - 1};
  for (int i = 0; i < 3000; ++i) {
    const uint64_t r = rng.Next();
    any.Feed((r & 3) == 0 ? 0xAA : static_cast<uint8_t>(r >> 8), times[(r >> 16) % 6], ev);
    if ((r >> 24) % 50 == 0) any.Expire(times[(r >> 32) % 6], ev);
    (void)any.Deadline();
  }
}

}  // namespace
}  // namespace brevlink::sim
