// The device's status report as a person reads it: the component's own text
// (GetErrorString) followed by the decoded fields.
#pragma once

#include <string>
#include <vector>

#include "autoerrors/auto_errors.h"
#include "link/json.h"

namespace brevlink {

struct StatusReport {
  std::vector<std::string> lines;  // "Status report:", then the indented fields
  Json fields;                     // the same as members: "text", "error_count", "flags", ...
};
// The report of the last status the component decoded.
StatusReport DescribeStatus(const AutoErrors& ae);
// The fields that change as the line goes: error count, first and last frame
// in error, UART code, error and state flags, on one line.
std::string StatusLine(const AutoErrors& ae);

}  // namespace brevlink
