/*
 * Turns the bytes of each direction into bytes stamped with their time on the line, adding the
 * faults set in the options. Receive() handles what the host sent and Send() one answer. Each
 * direction owns a generator and a clock, so faults in one never shift the random draws or times
 * of the other. Results depend on the order of calls, since generators, clocks and scripted
 * counters carry over between them.
 */
#include "sim/line.h"

#include <algorithm>

#include "protocol/crc16.h"
#include "protocol/wire_format.h"

namespace brevlink::sim {

uint64_t FaultRng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

namespace w = brevlink::wire;

namespace {
constexpr uint64_t kBitUsPerChar = 10'000'000;  // 10 bits, in microseconds times the rate
}  // namespace

// Rounds up by adding rate - 1 before dividing: one character at 115200 gives 86.8, stamped as 87,
// and the default gap of 50 characters gives 4341.
Micros CharClock::Span(uint32_t rate, uint64_t chars) {
  return rate == 0 ? 0 : static_cast<Micros>((chars * kBitUsPerChar + rate - 1) / rate);
}

Micros CharClock::Next(Micros earliest) {
  if (rate_ == 0) return end_ = std::max(end_, earliest);
  if (earliest >= end_) {  // the line was idle: a new run
    run_start_ = earliest;
    run_chars_ = 0;
  }
  ++run_chars_;
  if (run_chars_ > rate_) {
    // `rate_` characters take exactly ten seconds: moving the run's start on
    // by that much keeps Span's product small, and the times stay exact.
    run_start_ += static_cast<Micros>(kBitUsPerChar);
    run_chars_ -= rate_;
  }
  return end_ = run_start_ + Span(rate_, run_chars_);
}

// A gap of 0 is kept as given; only a negative one selects the default. Seed 1 starts the
// generators at 3 and 4, seed 2 at 5 and 6.
Line::Line(const LineOptions& options)
    : options_(options),
      gap_us_(options.gap_us >= 0 ? options.gap_us : (options.rate == 0 ? 50'000 : CharClock::Span(options.rate, 50))),
      rx_rng_(options.seed * 2 + 1),
      tx_rng_(options.seed * 2 + 2),
      rx_clock_(options.rate),
      tx_clock_(options.rate) {}

// The order of the draws is part of what a seed reproduces. A noise byte stays even when the byte
// behind it is dropped, and a dropped byte takes no time on the clock.
void Line::Fault(const DirectionFaults& f, FaultRng& rng, CharClock& clock, Micros earliest, uint8_t byte,
                 TimedBytes& out) {
  if (rng.Chance(f.noise)) out.push_back({static_cast<uint8_t>(rng.Next()), clock.Next(earliest)});
  if (rng.Chance(f.drop)) return;
  if (rng.Chance(f.corrupt)) byte ^= static_cast<uint8_t>(1u << (rng.Next() % 8));
  out.push_back({byte, clock.Next(earliest)});
}

void Line::Burst(const DirectionFaults& f, FaultRng& rng, CharClock& clock, Micros earliest, TimedBytes& out) {
  if (!rng.Chance(f.noise_between)) return;
  for (uint64_t k = 1 + rng.Next() % 4; k > 0; --k)
    out.push_back({static_cast<uint8_t>(rng.Next()), clock.Next(earliest)});
}

namespace {
// No per-byte fault can touch this direction's bytes (a chance of 0 draws
// nothing from the generator, so skipping the draws changes no stream).
bool CleanBytes(const DirectionFaults& f) {
  return !(f.corrupt > 0) && !(f.drop > 0) && !(f.noise > 0) && !(f.noise_between > 0);
}

void Stamped(CharClock& clock, Micros earliest, const uint8_t* p, size_t n, TimedBytes& out) {
  const size_t base = out.size();
  out.resize(base + n);
  TimedByte* dst = out.data() + base;
  clock.Run(earliest, n, [dst, p](size_t i, Micros at) { dst[i] = {p[i], at}; });
}
}  // namespace

void Line::Receive(const uint8_t* p, size_t n, Micros now, TimedBytes& out) {
  const DirectionFaults& f = options_.to_device;
  const Micros earliest = now + f.delay_us;
  if (CleanBytes(f)) return Stamped(rx_clock_, earliest, p, n, out);
  for (size_t i = 0; i < n; ++i) {
    if (i == 0) Burst(f, rx_rng_, rx_clock_, earliest, out);
    Fault(f, rx_rng_, rx_clock_, earliest, p[i], out);
  }
}

// A silenced answer is counted but uses up no scripted fault: with silent_after 2 the third answer
// returns empty before those counters are touched.
TimedBytes Line::Send(Bytes answer, Micros ready) {
  const DirectionFaults& f = options_.to_host;
  TimedBytes out;
  ++answers_;
  if (f.silent_after >= 0 && answers_ > f.silent_after) return out;
  if (bad_crcs_ > 0 && answer.size() >= 3) {
    --bad_crcs_;
    answer[answer.size() - 3] ^= 0xFF;  // the CRC's low byte
  }
  const Micros turnaround = options_.rate == 0 ? 0 : options_.turnaround_us;
  const Micros earliest = ready + turnaround + f.delay_us;
  const bool data_answer = answer.size() != w::kAckSize && answer.size() > w::kOverhead;
  bool foreign = false;
  if (data_answer && foreigns_ > 0) {
    --foreigns_;
    foreign = true;
  } else if (data_answer) {
    foreign = tx_rng_.Chance(f.foreign);
  }
  if (!foreign && repeats_ == 0 && !(f.repeat > 0) && CleanBytes(f)) {
    Stamped(tx_clock_, earliest, answer.data(), answer.size(), out);
    return out;
  }
  // These bytes skip Fault(), and Foreign() makes a new CRC, so the foreign frame is whole even
  // when the real answer's CRC was spoiled above.
  if (foreign)
    for (uint8_t b : Foreign(answer)) out.push_back({b, tx_clock_.Next(earliest)});
  Burst(f, tx_rng_, tx_clock_, earliest, out);
  for (uint8_t b : answer) Fault(f, tx_rng_, tx_clock_, earliest, b, out);
  bool again = false;
  if (repeats_ > 0) {
    --repeats_;
    again = true;
  } else {
    again = tx_rng_.Chance(f.repeat);
  }
  // The second copy draws its own faults, so the two can differ.
  if (again)
    for (uint8_t b : answer) Fault(f, tx_rng_, tx_clock_, earliest, b, out);
  return out;
}

// The CRC comes last because it covers the changed bytes: in a 10-byte frame it runs over bytes 1
// to 6 and lands low byte first in 7 and 8. Device number 255 wraps to 0.
Bytes Line::Foreign(const Bytes& answer) const {
  Bytes f = answer;
  f[w::kOffAddressee] = static_cast<uint8_t>(f[w::kOffAddressee] + 1);
  for (size_t i = w::kOffData; i + 3 < f.size(); ++i) f[i] = static_cast<uint8_t>(~f[i]);
  const uint16_t crc = Crc16(CrcInitial(options_.crc_setting), f.data() + 1, f.size() - 4);
  f[f.size() - 3] = static_cast<uint8_t>(crc & 0xFF);
  f[f.size() - 2] = static_cast<uint8_t>(crc >> 8);
  return f;
}

}  // namespace brevlink::sim
