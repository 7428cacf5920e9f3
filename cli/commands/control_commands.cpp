// exec, kill-group, suspend and reset: single device commands.
#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/failure.h"
#include "cli/outcome.h"
#include "cli/session.h"

namespace brevlink::cli {

namespace {
// A command that must not run twice, failed after its frame may have
// reached the device: the failure says so, since running it again on a
// guess may do it twice.
void CheckOnce(Session& s, int32_t status, const char* what) {
  if (status == 0) return;
  Failure f = s.FailureOf(status);
  if (MayHaveReachedTheDevice(f)) f.hint = std::string("the device may have ") + what + ReadStatusFirst();
  throw ComponentFailure(f);
}
}  // namespace

void RunExec(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const bool high = line.args.Has("high-priority");
  Session s(line.global);
  uint8_t group = 0;
  // ret, Relative and Virtual 0: plain code at a plain address, run once.
  CheckOnce(s, s.p().Execute(group, 0, 0, 0, location, static_cast<int32_t>(address), 1, high),
            "started the execution, and its group is unknown");
  s.Close();
  out.Line("group " + std::to_string(group));
  out.Set("group", int64_t{group});
}

void RunKillGroup(const CommandLine& line, Output& out) {
  const auto group = static_cast<uint8_t>(ParseNumberArg("group", line.args.operands().at(0), 0, 255));
  Session s(line.global);
  CheckOnce(s, s.p().KillGroup(group, 1), "stopped the group");
  s.Close();
  out.Line("group " + std::to_string(group) + " stopped");
  out.Set("group", int64_t{group});
}

void RunSuspend(const CommandLine& line, Output& out) {
  const auto ms = static_cast<int16_t>(ParseNumberArg("MS", line.args.operands().at(0), 0, 32767));
  const bool all = line.args.Has("all");
  Session s(line.global);
  CheckOnce(s, s.p().Suspend(all ? 1 : 0, 1, ms), "suspended");
  s.Close();
  out.Line(std::string("suspended") + (all ? " everything" : "") + " for " + std::to_string(ms) + " ms");
  out.Set("ms", int64_t{ms});
  out.Set("all", all);
}

void RunReset(const CommandLine& line, Output& out) {
  const bool no_flash = line.args.Has("no-flash");
  Session s(line.global);
  // The device does not answer a reset; the status is that of any answer
  // still pending.
  s.Check(s.p().ResetCPU(no_flash));
  s.Close();
  out.Line(std::string("reset sent") + (no_flash ? " (no flash)" : ""));
  out.Set("no_flash", no_flash);
}

}  // namespace brevlink::cli
