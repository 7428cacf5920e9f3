// The device's status report as the tool shows it: the component's own text
// (GetErrorString) followed by the decoded fields.
#pragma once

#include <string>

#include "autoerrors/auto_errors.h"
#include "cli/output.h"

namespace brevlink::cli {

// Adds the report to `out`: text lines, and a "status" member for JSON.
void AddStatusReport(const AutoErrors& ae, Output& out);
// The fields that change as the line goes: error count, first and last frame
// in error, UART code, error and state flags, on one line.
std::string StatusLine(const AutoErrors& ae);

}  // namespace brevlink::cli
