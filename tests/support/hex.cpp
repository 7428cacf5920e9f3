/*
 * Converts between text and bytes two digits at a time, high half first.
 */
#include "tests/support/hex.h"

#include <cctype>
#include <stdexcept>

namespace brevlink::test {

TB FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    // Spaces are skipped even inside a pair, so "a a" is the byte 0xaa.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (v < 0 || v > 15) throw std::invalid_argument("bad hex: " + hex);
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  // A high digit still held here has no partner: "abc" ends with hi = 12.
  if (hi >= 0) throw std::invalid_argument("odd hex: " + hex);
  return TB(std::move(out));
}

std::string ToHex(const TB& tb) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : tb) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

}  // namespace brevlink::test
