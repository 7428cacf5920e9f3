/*
 * Reads whole numbers from text, decimal or hex with 0x, over the full int64_t range. ParseInteger
 * returns nothing for bad or overflowing text; ParseNumberArg turns that, or a value outside its
 * limits, into a UsageError.
 */
#include "cli/numbers.h"

#include <charconv>
#include <string>

#include "cli/usage_error.h"

namespace brevlink::cli {

std::optional<int64_t> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare 0x is too short for this, so it is read as decimal, stops at the x and is refused
  // below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars accepts no sign of its own here, so "0x-5" and "--5" fail.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // INT64_MIN has a magnitude one above INT64_MAX, so it is returned by name: casting and
    // negating it would not fit.
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

namespace {
std::string Shown(int64_t v) {
  std::string s = std::to_string(v);
  // Up to 9 both forms look alike; 255 becomes 255 (0xff).
  if (v > 9) {
    char hex[24];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, v, 16);
    (void)ec;
    s += " (0x" + std::string(hex, end) + ")";
  }
  return s;
}
}  // namespace

int64_t ParseNumberArg(std::string_view what, std::string_view text, int64_t min, int64_t max) {
  auto v = ParseInteger(text);
  if (!v)
    throw UsageError(std::string(what) + ": '" + std::string(text) + "' is not a number (decimal, or hex with 0x)");
  if (*v < min || *v > max)
    throw UsageError(std::string(what) + ": " + std::string(text) + " is out of range " + Shown(min) + " to " +
                     Shown(max));
  return *v;
}

}  // namespace brevlink::cli
