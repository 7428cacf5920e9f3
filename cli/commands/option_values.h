// Reading command options as numbers, with usage errors that name them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/numbers.h"
#include "cli/usage_error.h"

namespace brevlink::cli {

inline int64_t RequiredNumber(const CommandArgs& args, const std::string& name, int64_t min, int64_t max) {
  auto v = args.Value(name);
  if (!v) throw UsageError("--" + name + " is required");
  return ParseNumberArg("--" + name, *v, min, max);
}

inline int64_t OptionalNumber(const CommandArgs& args, const std::string& name, int64_t min, int64_t max,
                              int64_t fallback) {
  auto v = args.Value(name);
  return v ? ParseNumberArg("--" + name, *v, min, max) : fallback;
}

inline constexpr int64_t kTopAddress = 0xFFFF;  // addresses are 16 bits on the line

// A length that starts at `start` (given as `start_name`): 1 up to what fits
// below the top of the location, with why when it does not fit.
inline int64_t RequiredLength(const CommandArgs& args, const std::string& name, int64_t start,
                              const std::string& start_name) {
  const int64_t length = RequiredNumber(args, name, 1, kTopAddress + 1);
  if (start + length - 1 > kTopAddress) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "--%s: %s is out of range 1 to %lld: %s 0x%04llX + %lld passes the top of the location (0xFFFF)",
                  name.c_str(), args.Value(name)->c_str(), static_cast<long long>(kTopAddress + 1 - start),
                  start_name.c_str(), static_cast<long long>(start), static_cast<long long>(length));
    throw UsageError(buf);
  }
  return length;
}

}  // namespace brevlink::cli
