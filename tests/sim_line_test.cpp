#include <gtest/gtest.h>

#include "protocol/crc16.h"
#include "protocol/wire_format.h"
#include "sim/line.h"

namespace brevlink::sim {
namespace {

LineOptions Paced(uint32_t rate, uint64_t seed = 1) {
  LineOptions o;
  o.rate = rate;
  o.seed = seed;
  return o;
}

Bytes Values(const TimedBytes& d) {
  Bytes b;
  for (const auto& t : d) b.push_back(t.byte);
  return b;
}

// 10 bits at 9600 are 1041.67 us: each stamp is the exact end of its
// character, rounded up to the microsecond, not a whole number of steps.
TEST(Line, PacesBothDirectionsAtTheRate) {
  Line line(Paced(9600));
  EXPECT_EQ(line.GapUs(), 52084);  // 50 characters
  TimedBytes rx;
  const Bytes req{1, 2, 3};
  line.Receive(req.data(), 3, 1000, rx);
  line.Receive(req.data(), 1, 1500, rx);  // read while earlier bytes are still arriving
  ASSERT_EQ(rx.size(), 4u);
  EXPECT_EQ(rx[0].at, 1000 + 1042);
  EXPECT_EQ(rx[2].at, 1000 + 3125);
  EXPECT_EQ(rx[3].at, 1000 + 4167);
  auto tx = line.Send(Bytes(5, 0xAA), 10'000);
  ASSERT_EQ(tx.size(), 5u);
  EXPECT_EQ(tx[0].at, 10'000 + 200 + 1042);
  EXPECT_EQ(tx[4].at, 10'000 + 200 + 5209);
  auto next = line.Send(Bytes(1, 0), 10'000);  // queued behind the first answer
  EXPECT_EQ(next[0].at, 10'000 + 200 + 6250);
  // Idle since: the next answer is timed from its own start.
  EXPECT_EQ(line.Send(Bytes(1, 0), 50'000)[0].at, 50'000 + 200 + 1042);

  Line unpaced(Paced(0));
  EXPECT_EQ(unpaced.Send(Bytes(3, 0), 77)[2].at, 77);
  EXPECT_EQ(unpaced.GapUs(), 50'000);
}

// 64 KiB of frames and answers back to back: the line carries exactly its
// rate, at rates whose character time is no whole number of microseconds.
TEST(Line, CarriesItsRateOverALongTransfer) {
  for (uint32_t rate : {115200u, 921600u, 4000000u}) {
    SCOPED_TRACE(rate);
    Line line(Paced(rate));
    const Bytes frame(268, 0x55);
    TimedBytes rx;
    TimedBytes tx;
    Micros now = 0;
    size_t carried = 0;
    while (carried < 64 * 1024) {
      // The next frame is read while the previous one is still arriving.
      line.Receive(frame.data(), frame.size(), now, rx);
      for (const auto& b : line.Send(frame, 0)) tx.push_back(b);
      carried += frame.size();
      now = rx.back().at - 100;
    }
    const double nominal_us = static_cast<double>(carried) * 1e7 / rate;
    EXPECT_NEAR(static_cast<double>(rx.back().at), nominal_us, nominal_us * 0.0005) << "towards the device";
    EXPECT_NEAR(static_cast<double>(tx.back().at - 200), nominal_us, nominal_us * 0.0005) << "towards the host";
  }
}

// Every stamp of a run is the exact end of its character, across the points
// where the run's start moves on (every `rate` characters).
TEST(Line, StampsStayExactOverLongRuns) {
  const uint32_t rate = 300;
  Line line(Paced(rate));
  const Bytes block(1000, 0);
  TimedBytes rx;
  line.Receive(block.data(), block.size(), 5, rx);
  ASSERT_EQ(rx.size(), block.size());
  for (size_t k = 1; k <= rx.size(); ++k)
    ASSERT_EQ(rx[k - 1].at, 5 + static_cast<Micros>((k * 10'000'000 + rate - 1) / rate)) << "character " << k;
}

// A delay moves every byte of its direction later by the same time, on top
// of the pacing.
TEST(Line, DelaysShiftEachDirection) {
  LineOptions o = Paced(9600);
  o.to_device.delay_us = 3000;
  o.to_host.delay_us = 5000;
  Line line(o);
  TimedBytes rx;
  const Bytes req{1, 2};
  line.Receive(req.data(), 2, 1000, rx);
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx[0].at, 1000 + 3000 + 1042);
  EXPECT_EQ(rx[1].at, 1000 + 3000 + 2084);
  const auto tx = line.Send(Bytes(2, 0xAA), 10'000);
  ASSERT_EQ(tx.size(), 2u);
  EXPECT_EQ(tx[0].at, 10'000 + 200 + 5000 + 1042);
  EXPECT_EQ(tx[1].at, 10'000 + 200 + 5000 + 2084);
}

// A run of characters is stamped as the same number of single characters
// would be: idle starts, runs that continue a busy line, and runs that cross
// the points where the run's start moves on.
TEST(CharClock, RunStampsAsSingleCharacters) {
  struct Step {
    Micros earliest;
    size_t n;
  };
  const std::vector<Step> steps = {{0, 1}, {0, 268}, {10, 16}, {5'000'000, 700}, {5'000'001, 3}, {90'000'000, 1000}};
  for (uint32_t rate : {0u, 300u, 9600u, 115200u, 921600u, 4000000u}) {
    SCOPED_TRACE(rate);
    CharClock single(rate);
    CharClock run(rate);
    for (const Step& s : steps) {
      std::vector<Micros> want;
      for (size_t i = 0; i < s.n; ++i) want.push_back(single.Next(s.earliest));
      std::vector<Micros> got(s.n, -1);
      run.Run(s.earliest, s.n, [&](size_t i, Micros at) { got[i] = at; });
      ASSERT_EQ(got, want) << "run of " << s.n << " from " << s.earliest;
    }
    EXPECT_EQ(run.Next(0), single.Next(0)) << "the clocks agree after the runs";
  }
}

// A chance too small ever to hit still takes the per-byte path with its
// draws; a line without faults takes the quick one. Both carry the same
// bytes at the same times, in both directions, answers queued or not.
TEST(Line, QuickPathCarriesWhatTheFaultPathDoes) {
  auto run = [](double p) {
    LineOptions o = Paced(921600, 5);
    o.to_device = {.corrupt = p, .drop = p, .noise = p, .noise_between = p};
    o.to_host = {.corrupt = p, .drop = p, .noise = p, .noise_between = p, .repeat = p, .foreign = p};
    Line line(o);
    TimedBytes rx;
    std::vector<TimedBytes> tx;
    Bytes frame(268);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    const Bytes data_answer(40, 0x5A);
    Micros now = 100;
    for (int k = 0; k < 50; ++k) {
      line.Receive(frame.data(), 100, now, rx);
      line.Receive(frame.data() + 100, frame.size() - 100, now + 30, rx);  // while the first part still arrives
      tx.push_back(line.Send(k % 3 ? frame : data_answer, rx.back().at));
      tx.push_back(line.Send(Bytes(16, 0xAA), rx.back().at));  // queued behind it
      now = rx.back().at + (k % 2 ? 5000 : -200);
    }
    return std::make_pair(rx, tx);
  };
  const auto quick = run(0);
  const auto faulty = run(1e-300);
  ASSERT_EQ(quick.first.size(), faulty.first.size());
  for (size_t i = 0; i < quick.first.size(); ++i) {
    ASSERT_EQ(quick.first[i].byte, faulty.first[i].byte) << i;
    ASSERT_EQ(quick.first[i].at, faulty.first[i].at) << i;
  }
  ASSERT_EQ(quick.second.size(), faulty.second.size());
  for (size_t a = 0; a < quick.second.size(); ++a) {
    ASSERT_EQ(quick.second[a].size(), faulty.second[a].size()) << "answer " << a;
    for (size_t i = 0; i < quick.second[a].size(); ++i) {
      ASSERT_EQ(quick.second[a][i].byte, faulty.second[a][i].byte) << "answer " << a << " byte " << i;
      ASSERT_EQ(quick.second[a][i].at, faulty.second[a][i].at) << "answer " << a << " byte " << i;
    }
  }
}

TEST(Line, SeededFaultsAreReproducible) {
  auto run = [](uint64_t seed) {
    LineOptions o = Paced(0, seed);
    o.to_device = {.corrupt = 0.1, .drop = 0.05, .noise = 0.05};
    o.to_host = {.corrupt = 0.1, .drop = 0.05, .noise = 0.05};
    Line line(o);
    Bytes in(2000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
    TimedBytes rx;
    line.Receive(in.data(), in.size(), 0, rx);
    return std::make_pair(Values(rx), Values(line.Send(in, 0)));
  };
  const auto a = run(7);
  EXPECT_EQ(a, run(7));
  EXPECT_NE(a, run(8));
  Bytes in(2000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
  EXPECT_NE(a.first, in) << "faults were applied";
  EXPECT_NE(a.first, a.second) << "each direction has its own generator";
  // Roughly the asked rates: about 5% fewer and 5% more bytes.
  EXPECT_NEAR(static_cast<double>(a.first.size()), 2000.0, 100.0);
}

TEST(Line, ScriptedBadCrcsAndSilence) {
  LineOptions o = Paced(0);
  o.to_host.silent_after = 3;
  Line line(o);
  const Bytes ack{0xAA, 0, 4, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x55};
  line.CorruptNextCrcs(2);
  EXPECT_EQ(Values(line.Send(ack, 0))[13], 0x12 ^ 0xFF);
  EXPECT_EQ(Values(line.Send(ack, 0))[13], 0x12 ^ 0xFF);
  EXPECT_EQ(Values(line.Send(ack, 0)), ack);
  EXPECT_TRUE(line.Send(ack, 0).empty()) << "silent after three answers";
}

// A repeated answer follows its first copy back to back; another device's
// answer to a read comes first, with the next device number, other data and
// a good CRC of its own; an acknowledgement (16 bytes) gets none.
TEST(Line, RepeatsAndForeignAnswers) {
  auto frame = [](size_t data) {
    Bytes f{wire::kStartByte, 3, static_cast<uint8_t>(data), 0x40, 1, 0, 0, 1, static_cast<uint8_t>(data)};
    for (size_t i = 0; i < data; ++i) f.push_back(static_cast<uint8_t>(0x10 + i));
    const uint16_t crc = Crc16(CrcInitial(kDefaultCrcSetting), f.data() + 1, f.size() - 1);
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(wire::kStopByte);
    return f;
  };
  Line line(Paced(0));
  const Bytes answer = frame(5), ack = frame(4);
  line.RepeatNextAnswers(1);
  Bytes twice = answer;
  twice.insert(twice.end(), answer.begin(), answer.end());
  EXPECT_EQ(Values(line.Send(answer, 0)), twice);
  EXPECT_EQ(Values(line.Send(answer, 0)), answer);

  line.ForeignBeforeNextDataAnswers(2);
  EXPECT_EQ(Values(line.Send(ack, 0)), ack);
  const Bytes out = Values(line.Send(answer, 0));
  ASSERT_EQ(out.size(), 2 * answer.size());
  const Bytes other(out.begin(), out.begin() + static_cast<long>(answer.size()));
  EXPECT_EQ(Bytes(out.begin() + static_cast<long>(answer.size()), out.end()), answer);
  EXPECT_EQ(other[wire::kOffAddressee], 4);
  for (size_t i = wire::kOffData; i < wire::kOffData + 5; ++i) EXPECT_EQ(other[i], static_cast<uint8_t>(~answer[i]));
  const uint16_t crc = Crc16(CrcInitial(kDefaultCrcSetting), other.data() + 1, other.size() - 4);
  EXPECT_EQ(other[other.size() - 3] | (other[other.size() - 2] << 8), crc);
}

}  // namespace
}  // namespace brevlink::sim
