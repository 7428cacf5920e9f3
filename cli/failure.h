// Failures as the tool shows them: the number in hex and decimal, the object
// that reported it, a one-line meaning and, where one helps, a hint.
#pragma once

#include <cstdint>
#include <string>

#include "cli/json.h"

namespace brevlink::cli {

struct Failure {
  int32_t number = 0;
  std::string source;       // the reporting object: "Protocole", "ComPort", ...
  std::string description;  // as reported; usually empty
  std::string hint;         // empty when none helps
};

// What a number the component can report means, in one line.
std::string MeaningOf(int32_t number);
// A hint for the number when none was set from the context.
std::string DefaultHint(int32_t number);
// "0x80042001"; small numbers too ("0x6").
std::string HexOf(int32_t number);

// "error 0x80042001 (-2147213311) from ComPort: ...\n  hint: ...\n"
std::string FormatFailure(const Failure& f);
Json FailureJson(const Failure& f);

// Why the serial device at `path` cannot be used, as a hint: missing,
// permission (the dialout group), not a terminal, or held by another program
// (`in_use`, as the port test found it).
std::string DiagnoseDevice(const std::string& path, bool in_use);

}  // namespace brevlink::cli
