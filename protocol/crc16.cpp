#include "protocol/crc16.h"

#include <array>

namespace brevlink {

namespace {
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; ++b) r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0xA001) : static_cast<uint16_t>(r >> 1);
    t[i] = r;
  }
  return t;
}
constexpr auto kTable = MakeTable();
}  // namespace

uint16_t Crc16(uint16_t initial, const uint8_t* data, size_t n) {
  uint16_t r = initial;
  for (size_t i = 0; i < n; ++i) r = static_cast<uint16_t>((r >> 8) ^ kTable[(r ^ data[i]) & 0xFF]);
  return r;
}

}  // namespace brevlink
