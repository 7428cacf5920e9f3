// Reproducible random test data: the same seed gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/byte_array.h"

namespace brevlink::test {

// `n` bytes from a Mersenne twister seeded with `seed`, one byte per draw.
TB RandomBytes(size_t n, uint32_t seed);

}  // namespace brevlink::test
