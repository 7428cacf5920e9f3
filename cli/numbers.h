// Numbers on the command line: decimal or 0x hexadecimal, checked against the
// range of the argument they fill.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevlink::cli {

// The value of `text` ("4096", "0x1000", "-5"), or nothing when it is not a
// whole number or does not fit in 64 bits.
std::optional<int64_t> ParseInteger(std::string_view text);

// ParseInteger, then a range check; a bad value is a usage error naming
// `what` (the option) and the accepted range.
int64_t ParseNumberArg(std::string_view what, std::string_view text, int64_t min, int64_t max);

}  // namespace brevlink::cli
