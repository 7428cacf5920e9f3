#include "protocol/crc16.h"

#include <array>

namespace brevlink {

namespace {
// kTable[0] is the byte-at-a-time table. The register is two bytes wide, so
// two message bytes can be folded in at once: kTable[1][i] is the register
// after byte i followed by a zero byte. Both lookups of a pair are
// independent, which halves the chain of dependent loads per byte (the CRC
// runs over every frame sent and every answer checked).
using Table = std::array<uint16_t, 256>;
constexpr std::array<Table, 2> MakeTables() {
  std::array<Table, 2> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; ++b) r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ 0xA001) : static_cast<uint16_t>(r >> 1);
    t[0][i] = r;
  }
  for (unsigned i = 0; i < 256; ++i) t[1][i] = static_cast<uint16_t>((t[0][i] >> 8) ^ t[0][t[0][i] & 0xFF]);
  return t;
}
constexpr auto kTable = MakeTables();
}  // namespace

uint16_t Crc16(uint16_t initial, const uint8_t* data, size_t n) {
  uint16_t r = initial;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const auto x = static_cast<uint16_t>(r ^ (data[i] | (data[i + 1] << 8)));
    r = static_cast<uint16_t>(kTable[1][x & 0xFF] ^ kTable[0][x >> 8]);
  }
  if (i < n) r = static_cast<uint16_t>((r >> 8) ^ kTable[0][(r ^ data[i]) & 0xFF]);
  return r;
}

}  // namespace brevlink
