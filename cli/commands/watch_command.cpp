// watch: the device's status report polled at an interval, a line whenever
// it changes (with --json one object per change), until Ctrl-C.
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <ctime>

#include "autoerrors/auto_errors.h"
#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/failure_json.h"
#include "cli/interrupt.h"
#include "cli/session.h"
#include "cli/status_output.h"

namespace brevlink::cli {

namespace {

std::string Clock() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03lld", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(ms));
  return buf;
}

// Sleeps `ms`, or less when Ctrl-C comes: the signal ends the poll.
#ifdef _WIN32
void Pause(int64_t ms) { ::Sleep(static_cast<DWORD>(ms)); }  // Ctrl-C ends the process meanwhile
#else
void Pause(int64_t ms) { (void)::poll(nullptr, 0, static_cast<int>(ms)); }
#endif

}  // namespace

void RunWatch(const CommandLine& line, Output& out) {
  const int64_t interval = OptionalNumber(line.args, "interval", 50, 3600000, 1000);
  InterruptScope interrupt;
  Session s(line.global);
  std::string last;
  int64_t changes = 0;
  while (!Interrupted()) {
    s.NewRequest();
    const int32_t status = s.p().ReadAutoError();
    if (Interrupted()) break;
    std::string now;
    Json change = Json::MakeObject();
    if (status == 0) {
      now = StatusLine(*s.p().AE());
      Output report(true, nullptr);
      AddStatusReport(*s.p().AE(), report);
      change.Set("status", *report.result().Find("status"));
    } else {
      // A failed poll is a change too; the watch goes on.
      const Failure f = s.FailureOf(status);
      now = "no status: " + FormatFailure(f);
      if (!now.empty() && now.back() == '\n') now.pop_back();
      change.Set("error", FailureJson(f));
    }
    if (now != last) {
      last = now;
      ++changes;
      const std::string at = Clock();
      if (out.json()) {
        Json j = Json::MakeObject();
        j.Set("time", at);
        for (const auto& [k, v] : std::get<Json::Object>(change.raw())) j.Set(k, v);
        out.Stream(j);
      } else {
        out.Line(at + "  " + now);
      }
    }
    // A device that went away (an adapter unplugged) is waited for, however
    // long, and watched again once it is back.
    if (status != 0 && s.link().PortLost() && !s.link().Reopen(-1)) break;
    Pause(interval);
  }
  out.Set("changes", changes);
  out.Line("watch ended after " + std::to_string(changes) + " change" + (changes == 1 ? "" : "s") + "; port closed");
  s.Close();
}

}  // namespace brevlink::cli
