// What the copies of the bulk-transfer engine share: chunk sizes, the
// late-check threshold, the progress value and the way they reach the
// owner's objects.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/exchange_support.h"  // kErrAnswerTimeOut
#include "shell/checked_math.h"
#include "shell/runtime_error.h"

namespace brevlink::transfer {

// The largest data part of one write command.
inline constexpr int32_t kWriteChunk = 256;
// Read chunk: two bytes short of what a read command could carry.
inline constexpr int32_t kReadChunk = 254;
// Blocks longer than this (more than three write chunks) are checked late.
inline constexpr int32_t kLateCheckThreshold = 768;

// A block would go past the highest address allowed.
inline constexpr int32_t kErrPastMaxAdress = static_cast<int32_t>(0x8004001E);

// Percentage done: 100 - remaining * 100 / total; the product is 32-bit
// checked, which bounds what may remain after any chunk.
inline double Percent(int32_t remaining, int32_t total) {
  return 100.0 - static_cast<double>(checked::Mul(remaining, 100)) / static_cast<double>(total);
}

// The object a field of the owner holds, kept alive for the call (the host
// may release it from its events during a wait); 91 when there is none.
template <typename T>
std::shared_ptr<T> Held(const std::shared_ptr<T>& p) {
  if (!p) Raise(kErrObjectNotSet);
  return p;
}

}  // namespace brevlink::transfer
