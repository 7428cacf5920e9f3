// Reading command options as numbers, with usage errors that name them.
#pragma once

#include <cstdint>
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

}  // namespace brevlink::cli
