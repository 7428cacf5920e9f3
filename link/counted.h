// A count with its unit, singular for one: "1 byte", "2 bytes".
#pragma once

#include <cstdint>
#include <string>

namespace brevlink {

inline std::string Counted(int64_t n, const std::string& unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace brevlink
