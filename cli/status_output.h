// The device's status report in the tool's output: its lines, and the
// "status" member for --json.
#pragma once

#include "cli/output.h"
#include "link/status_report.h"

namespace brevlink::cli {

inline void AddStatusReport(StatusReport report, Output& out) {
  for (const std::string& line : report.lines) out.Line(line);
  out.Set("status", std::move(report.fields));
}

inline void AddStatusReport(const AutoErrors& ae, Output& out) { AddStatusReport(DescribeStatus(ae), out); }

}  // namespace brevlink::cli
