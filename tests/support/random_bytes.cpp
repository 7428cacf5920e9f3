/*
 * Fills a zeroed byte array from a seeded generator, keeping each draw's lowest eight bits.
 */
#include "tests/support/random_bytes.h"

#include <random>

namespace brevlink::test {

TB RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TB tb = TB::Zeros(n);
  for (size_t i = 0; i < n; ++i) tb[static_cast<int64_t>(i)] = static_cast<uint8_t>(rng());
  return tb;
}

}  // namespace brevlink::test
