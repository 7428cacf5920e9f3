// Device addresses as the tool's messages show them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace brevlink::cli {

// "0x0100": at least four hex digits.
inline std::string Hex4(int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<long long>(v));
  return buf;
}

}  // namespace brevlink::cli
