/*
 * Turns one AutoErrors into text for people and JSON for programs. ErrorFlags and StateFlags pair
 * each flag's name with its value, and both forms draw on these tables, so a flag is called the
 * same in either. StatusLine packs the counters and flags into one line, while DescribeStatus adds
 * the component's own text, the execution fields and the JSON object.
 */
#include "link/status_report.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace brevlink {

namespace {

std::string Hex2(uint8_t v) {
  // "0x", two digits and the terminator take five of the eight bytes; 10 gives "0x0A".
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// Keeps the table's order and joins with single spaces: PermissionDenied and ReadError set give
// "PermissionDenied ReadError", and no flag set gives "-".
std::string Words(const std::vector<std::pair<const char*, bool>>& flags) {
  std::string s;
  for (const auto& [name, on] : flags)
    if (on) s += std::string(s.empty() ? "" : " ") + name;
  return s.empty() ? "-" : s;
}

using Flags = std::vector<std::pair<const char*, bool>>;

// These names are also JSON keys, so renaming one changes the output that programs read as well as
// the text.
Flags ErrorFlags(const AutoErrors& ae) {
  return {{"BadPCCommand", ae.AE_BadPCCommand},
          {"PermissionDenied", ae.AE_PermissionDenied},
          {"LastAENotSend", ae.AE_LastAENotSend},
          {"ErasingFLASHError", ae.AE_ErasingFLASHError},
          {"ProgrammingFLASHError", ae.AE_ProgrammingFLASHError},
          {"NoGroupFree", ae.AE_NoGroupFree},
          {"ReadError", ae.AE_ReadError},
          {"BadGroupCommand", ae.AE_BadGroupCommand}};
}

// Shares one JSON object with the error flags, so a name here must not repeat one from that table.
Flags StateFlags(const AutoErrors& ae) {
  return {{"IsErasingFLASH", ae.AE_IsErasingFLASH},         {"IsProgrammingFlash", ae.AE_IsProgrammingFlash},
          {"ReadStackSuspended", ae.AE_ReadStackSuspended}, {"JTAGmode", ae.AE_JTAGmode},
          {"LastTestResult", ae.AE_LastTestResult},         {"UserConnected", ae.AE_UserConnected},
          {"DisconnectGroup", ae.AE_DisconnectGroup},       {"StartupEnd", ae.AE_StartupEnd}};
}

}  // namespace

std::string StatusLine(const AutoErrors& ae) {
  return "error count " + std::to_string(ae.AE_ErrorCount) + " (first frame " + std::to_string(ae.AE_FirstPacket) +
         ", last " + std::to_string(ae.AE_LastPacket) + "), UART code " + std::to_string(ae.AE_UARTError) +
         ", error flags " + Hex2(ae.AE_OtherErrors) + ": " + Words(ErrorFlags(ae)) + ", state flags " +
         Hex2(ae.AE_Info) + ": " + Words(StateFlags(ae));
}

StatusReport DescribeStatus(const AutoErrors& ae) {
  StatusReport report;
  // A reference into the report, so each line pushed below is already part of what is returned.
  auto& out = report.lines;
  const Flags errors = ErrorFlags(ae);
  const Flags states = StateFlags(ae);

  // The component's text uses CR LF between lines.
  const std::string text = ae.GetErrorString();
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    // Dropping CR and ending a line at LF keeps blank lines: "a\r\n\r\nb" gives "a", an empty line
    // and "b".
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Catches a last line without a line end; text that does end in LF gets no extra empty line.
  if (!cur.empty()) lines.push_back(cur);

  out.push_back("Status report:");
  // Depends on the text alone; AE_Nothing is not consulted here and goes out separately as
  // "nothing".
  if (lines.empty()) out.push_back("  (nothing to report)");
  for (const auto& l : lines) out.push_back("  " + l);
  out.push_back("  last command executed " + Hex2(ae.AE_LastCommandExecuted) + ", UART " +
                std::to_string(ae.AE_UARTNo) + ", group " + std::to_string(ae.AE_ExecGroupNo));
  out.push_back("  UART error " + std::to_string(ae.AE_UARTError) + ", error count " +
                std::to_string(ae.AE_ErrorCount) + " (first frame " + std::to_string(ae.AE_FirstPacket) + ", last " +
                std::to_string(ae.AE_LastPacket) + ")");
  out.push_back("  error flags " + Hex2(ae.AE_OtherErrors) + ": " + Words(errors));
  out.push_back("  state flags " + Hex2(ae.AE_Info) + ": " + Words(states));
  out.push_back("  flash execution " + std::to_string(ae.AE_ExecFlash1) + " " + std::to_string(ae.AE_ExecFlash2) +
                (ae.AE_IsInKernel ? " (in kernel)" : "") + ", command running " + Hex2(ae.AE_CommandRunning) +
                (ae.AE_IsCopying ? " (copying)" : ""));

  Json j = Json::MakeObject();
  // The text goes in unsplit, with its CR LF line ends, unlike the indented lines above.
  j.Set("text", text);
  j.Set("nothing", ae.AE_Nothing);
  // Braces make the widening to int64_t a compile error if a field's type could not fit. Values
  // shown in hex above are plain numbers here: 0x1F becomes 31.
  j.Set("last_command_executed", int64_t{ae.AE_LastCommandExecuted});
  j.Set("uart_no", int64_t{ae.AE_UARTNo});
  j.Set("exec_group_no", int64_t{ae.AE_ExecGroupNo});
  j.Set("uart_error", int64_t{ae.AE_UARTError});
  j.Set("error_count", int64_t{ae.AE_ErrorCount});
  j.Set("first_packet", int64_t{ae.AE_FirstPacket});
  j.Set("last_packet", int64_t{ae.AE_LastPacket});
  j.Set("other_errors", int64_t{ae.AE_OtherErrors});
  j.Set("info", int64_t{ae.AE_Info});
  Json flags = Json::MakeObject();
  for (const auto& [name, on] : errors) flags.Set(name, on);
  for (const auto& [name, on] : states) flags.Set(name, on);
  // These three are in neither table, so they reach the JSON flags only through these calls; the
  // flag lists in the text do not name them.
  flags.Set("FlashError", ae.AE_FlashError);
  flags.Set("IsInKernel", ae.AE_IsInKernel);
  flags.Set("IsCopying", ae.AE_IsCopying);
  j.Set("flags", std::move(flags));
  j.Set("exec_flash1", int64_t{ae.AE_ExecFlash1});
  j.Set("exec_flash2", int64_t{ae.AE_ExecFlash2});
  j.Set("command_running", int64_t{ae.AE_CommandRunning});
  report.fields = std::move(j);
  return report;
}

}  // namespace brevlink
