// The input side both serial controls share: the checks of the input
// settings, and Input()'s take from the bytes received but not yet handed on.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/byte_array.h"

namespace brevlink {

// Fail with kErrSerialBadValue for a mode other than 0 or 1, or a negative length.
void CheckInputMode(int32_t mode);
void CheckInputLen(int16_t n);

// Whether Input() should look for more before it takes: `input_len` bytes
// (0: all there are) that `rx` does not hold yet. Bytes already taken in come
// first, so a look at the line changes nothing when they are enough.
bool InputWantsMore(const std::vector<uint8_t>& rx, int16_t input_len);

// Takes Input()'s read from the front of `rx`: `input_len` bytes, or all of
// them for 0; an empty array, taking nothing, while fewer are there.
TB TakeInput(std::vector<uint8_t>& rx, int16_t input_len);

}  // namespace brevlink
