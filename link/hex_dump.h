// Bytes and addresses in hex: a dump of 16 bytes per line, the address
// first, printable characters at the end; bytes on one line; an address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevlink {

// `first_address` labels the first byte; addresses are shown with 4 hex
// digits (more when they need them).
std::string HexDump(const std::vector<uint8_t>& bytes, int64_t first_address);
// "AA 00 04" — bytes separated by single spaces.
std::string HexBytes(const uint8_t* data, size_t n);
// "0x0700": an address with at least 4 hex digits.
std::string HexAddress(int64_t address);

}  // namespace brevlink
