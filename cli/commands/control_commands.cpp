// exec, kill-group, suspend and reset: single device commands.
#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/session.h"

namespace brevlink::cli {

// The numbers are read before the session opens, so a bad one is refused without touching the
// port. The result is written after Close, so an exception from the link leaves no group in the
// output.
void RunExec(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const bool high = line.args.Has("high-priority");
  Session s(line.global);
  const uint8_t group = s.link().Execute(location, static_cast<int32_t>(address), high);
  s.Close();
  out.Line("group " + std::to_string(group));
  out.Set("group", int64_t{group});
}

void RunKillGroup(const CommandLine& line, Output& out) {
  // Takes the first operand with at(), which throws if the list is empty, so the parser's operand
  // count has to ensure there is one.
  const auto group = static_cast<uint8_t>(ParseNumberArg("group", line.args.operands().at(0), 0, 255));
  Session s(line.global);
  s.link().KillGroup(group);
  s.Close();
  out.Line("group " + std::to_string(group) + " stopped");
  out.Set("group", int64_t{group});
}

void RunSuspend(const CommandLine& line, Output& out) {
  // The upper bound is the largest int16_t, so the cast cannot change the value.
  const auto ms = static_cast<int16_t>(ParseNumberArg("MS", line.args.operands().at(0), 0, 32767));
  const bool all = line.args.Has("all");
  Session s(line.global);
  s.link().Suspend(ms, all);
  s.Close();
  out.Line(std::string("suspended") + (all ? " everything" : "") + " for " + std::to_string(ms) + " ms");
  out.Set("ms", int64_t{ms});
  out.Set("all", all);
}

void RunReset(const CommandLine& line, Output& out) {
  const bool no_flash = line.args.Has("no-flash");
  Session s(line.global);
  // The option is negative and the argument positive: --no-flash passes false, and a plain reset
  // passes true.
  s.link().Reset(!no_flash);
  s.Close();
  out.Line(std::string("reset sent") + (no_flash ? " (no flash)" : ""));
  out.Set("no_flash", no_flash);
}

}  // namespace brevlink::cli
