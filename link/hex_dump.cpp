/*
 * Formats bytes and addresses as upper-case hex through small stack buffers, with no state kept
 * between calls.
 */
#include "link/hex_dump.h"

#include <cstdio>

namespace brevlink {

std::string HexBytes(const uint8_t* data, size_t n) {
  std::string out;
  out.reserve(n * 3);
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    // Only the first byte goes without a leading space, so the text has no blank at either end.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    out += buf;
  }
  return out;
}

std::string HexAddress(int64_t address) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<long long>(address));
  return buf;
}

std::string HexDump(const std::vector<uint8_t>& bytes, int64_t first_address) {
  std::string out;
  char buf[24];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(buf, sizeof buf, "%04llX ",
                  static_cast<unsigned long long>(first_address + static_cast<int64_t>(line)));
    out += buf;
    std::string text;
    for (size_t i = line; i < line + 16; ++i) {
      if (i == line + 8) out += ' ';
      if (i < bytes.size()) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
        out += buf;
        text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
      } else {
        // A missing byte takes the three columns of a present one, so a short last line keeps its
        // text column under the others.
        out += "   ";
      }
    }
    out += "  |" + text + "|\n";
  }
  return out;
}

}  // namespace brevlink
