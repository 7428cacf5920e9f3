// CRC-32 as zip, PNG and the crc32 tool compute it (reflected polynomial
// 0xEDB88320, starting from and ending with all ones).
#pragma once

#include <cstddef>
#include <cstdint>

namespace brevlink::cli {

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0);

}  // namespace brevlink::cli
