// Bytes as a hex dump: 16 per line, the address first, printable characters
// at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevlink::cli {

// `first_address` labels the first byte; addresses are shown with 4 hex
// digits (more when they need them).
std::string HexDump(const std::vector<uint8_t>& bytes, int64_t first_address);
// "AA 00 04" — bytes separated by single spaces.
std::string HexBytes(const uint8_t* data, size_t n);

}  // namespace brevlink::cli
