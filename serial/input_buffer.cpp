/*
 * Checks input settings and takes bytes from the front of a caller-owned buffer; the size_t casts
 * rely on CheckInputLen having refused negative lengths.
 */
#include "serial/input_buffer.h"

#include <cstddef>
#include <string>

#include "serial/serial_errors.h"

namespace brevlink {

void CheckInputMode(int32_t mode) {
  if (mode != 0 && mode != 1) Raise(kErrSerialBadValue, "invalid InputMode " + std::to_string(mode));
}

void CheckInputLen(int16_t n) {
  if (n < 0) Raise(kErrSerialBadValue, "invalid InputLen " + std::to_string(n));
}

bool InputWantsMore(const std::vector<uint8_t>& rx, int16_t input_len) {
  return input_len == 0 || rx.size() < static_cast<size_t>(input_len);
}

TB TakeInput(std::vector<uint8_t>& rx, int16_t input_len) {
  const size_t n = input_len == 0 ? rx.size() : static_cast<size_t>(input_len);
  // All or nothing: with 3 bytes held and a length of 5, the 3 stay for a later call.
  if (n > rx.size()) return TB(std::vector<uint8_t>{});
  TB taken(rx.data(), n);
  rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
  return taken;
}

}  // namespace brevlink
