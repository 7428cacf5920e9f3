#include "sim/line.h"

#include <algorithm>

namespace brevlink::sim {

uint64_t FaultRng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

Line::Line(const LineOptions& options)
    : options_(options),
      char_us_(options.rate == 0 ? 0 : static_cast<Micros>((10'000'000ULL + options.rate - 1) / options.rate)),
      gap_us_(options.gap_us >= 0 ? options.gap_us : (options.rate == 0 ? 50'000 : 50 * char_us_)),
      rx_rng_(options.seed * 2 + 1),
      tx_rng_(options.seed * 2 + 2) {}

void Line::Fault(const DirectionFaults& f, FaultRng& rng, uint8_t byte, Micros* t, std::deque<TimedByte>& out) {
  auto emit = [&](uint8_t b) {
    *t += char_us_;
    out.push_back({b, *t});
  };
  if (rng.Chance(f.noise)) emit(static_cast<uint8_t>(rng.Next()));
  if (rng.Chance(f.drop)) return;
  if (rng.Chance(f.corrupt)) byte ^= static_cast<uint8_t>(1u << (rng.Next() % 8));
  emit(byte);
}

void Line::Burst(const DirectionFaults& f, FaultRng& rng, Micros* t, std::deque<TimedByte>& out) {
  if (!rng.Chance(f.noise_between)) return;
  for (uint64_t k = 1 + rng.Next() % 4; k > 0; --k) {
    *t += char_us_;
    out.push_back({static_cast<uint8_t>(rng.Next()), *t});
  }
}

void Line::Receive(const uint8_t* p, size_t n, Micros now, std::deque<TimedByte>& out) {
  const DirectionFaults& f = options_.to_device;
  for (size_t i = 0; i < n; ++i) {
    Micros t = std::max(rx_last_, now + f.delay_us);
    if (i == 0) Burst(f, rx_rng_, &t, out);
    Fault(f, rx_rng_, p[i], &t, out);
    rx_last_ = t;
  }
}

std::deque<TimedByte> Line::Send(Bytes answer, Micros ready) {
  const DirectionFaults& f = options_.to_host;
  std::deque<TimedByte> out;
  ++answers_;
  if (f.silent_after >= 0 && answers_ > f.silent_after) return out;
  if (bad_crcs_ > 0 && answer.size() >= 3) {
    --bad_crcs_;
    answer[answer.size() - 3] ^= 0xFF;  // the CRC's low byte
  }
  const Micros turnaround = options_.rate == 0 ? 0 : options_.turnaround_us;
  Micros t = std::max(tx_last_, ready + turnaround + f.delay_us);
  Burst(f, tx_rng_, &t, out);
  for (uint8_t b : answer) Fault(f, tx_rng_, b, &t, out);
  tx_last_ = t;
  return out;
}

}  // namespace brevlink::sim
