// The lines of a text image (Intel HEX, S-record) and the hex digits in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevlink::image {

struct TextLine {
  size_t number;          // from 1
  std::string_view text;  // without the line end and the blanks around it
};

// Lines end in LF, CR LF or CR; blank lines are left out.
std::vector<TextLine> SplitLines(std::span<const uint8_t> content);

// The bytes written as hex digit pairs in `digits`, or nothing when a
// character is not a hex digit or the count is odd.
std::optional<std::vector<uint8_t>> HexPairs(std::string_view digits);

// "line 7" for messages.
inline std::string LineName(size_t number) { return "line " + std::to_string(number); }

}  // namespace brevlink::image
