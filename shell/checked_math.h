// 32-bit arithmetic with the overflow failure (6) instead of wrapping, and the
// narrowing conversions of the automation layer.
#pragma once

#include <cstdint>
#include <limits>

#include "shell/runtime_error.h"

namespace brevlink::checked {

inline int32_t Add(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) Raise(kErrOverflow);
  return r;
}
inline int32_t Sub(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) Raise(kErrOverflow);
  return r;
}
inline int32_t Mul(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) Raise(kErrOverflow);
  return r;
}

// Narrowing: a value that does not fit the target type is an overflow.
template <typename To, typename From>
To Narrow(From v) {
  if (v < static_cast<From>(std::numeric_limits<To>::min()) || v > static_cast<From>(std::numeric_limits<To>::max()))
    Raise(kErrOverflow);
  return static_cast<To>(v);
}

inline int32_t ToInt32(int64_t v) { return Narrow<int32_t>(v); }
inline int16_t ToInt16(int64_t v) { return Narrow<int16_t>(v); }
inline uint8_t ToByte(int64_t v) { return Narrow<uint8_t>(v); }

}  // namespace brevlink::checked
