// What the wire format allows on a line that spoils bytes at rate R each way,
// as a share of the line (rate / 10 bytes a second): with n data bytes a
// frame is n + 12 bytes, and it fails with probability
// q = 1 - (1 - R)^(bytes it and its answer expose: write frame and its
// 16-byte acknowledgement; read answer and its 13-byte request). A failed
// frame costs its own time and one acknowledgement's (16 characters and the
// device's turnaround), so a delivered frame costs E = C + q / (1 - q) (C + W)
// and the goodput is n / E for the best n. A verified write is a write and a
// read of the block, one after the other.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brevlink::bench {

inline constexpr double kDeviceTurnaroundS = 0.0002;

// The best goodput (share of the line) of one direction, and its data part.
struct Bound {
  double share = 0;
  int frame = 0;
};

inline Bound DirectionBound(double rate, uint32_t baud, bool read) {
  const double turn_chars = kDeviceTurnaroundS * baud / 10.0;
  const int largest = read ? 254 : 256;
  const int exposed_extra = read ? 13 : 16;
  Bound best;
  for (int n = 1; n <= largest; ++n) {
    const double frame = n + 12;
    const double q = 1 - std::pow(1 - rate, frame + exposed_extra);
    const double cost = frame + q / (1 - q) * (frame + 16 + turn_chars);
    const double share = n / cost;
    if (share > best.share) best = Bound{share, n};
  }
  return best;
}

inline double VerifiedWriteBound(double rate, uint32_t baud) {
  return 1 / (1 / DirectionBound(rate, baud, false).share + 1 / DirectionBound(rate, baud, true).share);
}

}  // namespace brevlink::bench
