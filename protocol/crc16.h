// CRC-16 of the wire format: reflected polynomial 0xA001, no final XOR, the
// register starting at the low 16 bits of the CRC setting.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brevlink {

uint16_t Crc16(uint16_t initial, const uint8_t* data, size_t n);

// The initial register for a SetCRC value.
inline constexpr uint16_t CrcInitial(int32_t setting) {
  return static_cast<uint16_t>(static_cast<uint32_t>(setting) & 0xFFFF);
}

inline constexpr int32_t kDefaultCrcSetting = -24560;  // register 0xA010

}  // namespace brevlink
