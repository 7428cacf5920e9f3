/*
 * Cuts text into trimmed, numbered lines and decodes hex pairs for the parsers. The lines are
 * views into the caller's bytes, which must outlive them.
 */
#include "image/text_lines.h"

namespace brevlink::image {

namespace {
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::vector<TextLine> SplitLines(std::span<const uint8_t> content) {
  std::vector<TextLine> lines;
  const auto* base = reinterpret_cast<const char*>(content.data());
  size_t number = 1;
  size_t start = 0;
  const size_t n = content.size();
  while (start <= n) {
    size_t end = start;
    while (end < n && base[end] != '\n' && base[end] != '\r') ++end;
    size_t b = start, e = end;
    while (b < e && Blank(base[b])) ++b;
    while (e > b && Blank(base[e - 1])) --e;
    // A blank line is dropped here but still counted below, so the numbers match those an editor
    // shows.
    if (e > b) lines.push_back({number, std::string_view(base + b, e - b)});
    if (end >= n) break;
    // CR LF is one line end.
    start = end + ((base[end] == '\r' && end + 1 < n && base[end + 1] == '\n') ? 2 : 1);
    ++number;
  }
  return lines;
}

std::optional<std::vector<uint8_t>> HexPairs(std::string_view digits) {
  // Empty input is even and gives an empty vector, not nullopt, so a caller that needs a byte must
  // test for that.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = Digit(digits[i]), lo = Digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "1F" gives 1 << 4 | 15, which is 31.
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

}  // namespace brevlink::image
