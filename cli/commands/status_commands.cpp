// status and info: what the device says about itself.
#include <algorithm>

#include "autoerrors/auto_errors.h"
#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/session.h"
#include "cli/status_output.h"
#include "link/hex_dump.h"

namespace brevlink::cli {

// Each command opens a session, asks the device one question, puts the answer into the output as
// text and JSON fields, and closes the session.
void RunStatus(const CommandLine& line, Output& out) {
  Session s(line.global);
  AddStatusReport(s.link().Status(), out);
  s.Close();
}

void RunInfo(const CommandLine& line, Output& out) {
  const auto block = static_cast<uint8_t>(OptionalNumber(line.args, "block", 0, 255, 0));
  Session s(line.global);
  const TB tb = s.link().Info(block);
  const std::vector<uint8_t>& bytes = tb.bytes();
  // One byte outside printable ASCII, newline, carriage return and tab sends the whole block to
  // the hex dump: 4F 4B 0A is text, 4F 4B 00 is not. An empty block counts as text.
  const bool printable = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) {
    return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t';
  });
  out.Set("block", int64_t{block});
  out.Set("length", static_cast<int64_t>(bytes.size()));
  if (printable) {
    std::string text(bytes.begin(), bytes.end());
    out.Line(text);
    out.Set("text", text);
  } else {
    out.Block(HexDump(bytes, 0));
    out.Set("hex", HexBytes(bytes.data(), bytes.size()));
  }
  s.Close();
}

}  // namespace brevlink::cli
