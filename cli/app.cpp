#include "cli/app.h"

#include <algorithm>
#include <exception>

#include "cli/arguments.h"
#include "cli/commands/commands.h"
#include "cli/failure_json.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"
#include "cli/output.h"
#include "cli/usage_error.h"
#include "shell/runtime_error.h"

namespace brevlink::cli {

namespace {

void Print(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// The JSON result: {"ok": ..., the command's members..., "error": {...}}.
// Members obtained before a failure are kept.
void Finish(const Output& output, bool ok, const Json* error, std::FILE* out) {
  if (!output.json()) return;
  Json result = Json::MakeObject();
  result.Set("ok", ok);
  for (const auto& [k, v] : std::get<Json::Object>(output.result().raw())) result.Set(k, v);
  if (error) result.Set("error", *error);
  Print(out, result.Dump() + "\n");
  std::fflush(out);
}

// The one shape of every failure in JSON. `kind` says which exit status goes
// with it; `message` is the line printed on stderr; the numbered members are
// those of a failure the component (or the settings store) reported, null
// for the others.
Json ErrorJson(const std::string& kind, int exit_status, const std::string& message, const Failure* f) {
  Json j = f ? FailureJson(*f) : Json::MakeObject();
  Json e = Json::MakeObject();
  e.Set("kind", kind);
  e.Set("exit_status", exit_status);
  e.Set("message", message);
  for (const char* k : {"number", "hex", "source", "description", "meaning", "hint"}) {
    const Json* v = j.Find(k);
    e.Set(k, v ? *v : Json());
  }
  return e;
}

// A usage error: the message and the help to read on stderr, and with --json
// also as the result.
int Usage(const std::string& prefix, const std::string& message, const std::string& retry, const Output& output,
          std::FILE* out, std::FILE* err) {
  Print(err, prefix + message + "\nTry '" + retry + "'.\n");
  const Json e = ErrorJson("usage", kExitUsage, message, nullptr);
  Finish(output, false, &e, out);
  return kExitUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  CommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const UsageError& e) {
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    // The command, when the line named one before the mistake.
    std::string command;
    for (const auto& a : args)
      if (FindCommand(a)) {
        command = a;
        break;
      }
    const bool global = e.help == UsageError::Help::kGlobal || command.empty();
    if (std::string(e.what()) == "no command given") Print(err, UsageText() + "\n");
    return Usage(global ? "brevlink: " : "brevlink " + command + ": ", e.what(),
                 global ? "brevlink --help" : "brevlink " + command + " --help", Output(json, out), out, err);
  }
  if (line.version) {
    Print(out, "brevlink " BREVLINK_VERSION "\n");
    return kExitOk;
  }
  if (line.help) {
    const CommandSpec* spec = line.command.empty() ? nullptr : FindCommand(line.command);
    Print(out, spec ? CommandUsage(*spec) : UsageText());
    return kExitOk;
  }

  Output output(line.global.json, out);
  const std::string prefix = "brevlink " + line.command + ": ";
  try {
    FindCommandFn(line.command)(line, output);
    Finish(output, true, nullptr, out);
    return kExitOk;
  } catch (const UsageError& e) {
    return Usage(prefix, e.what(),
                 e.help == UsageError::Help::kGlobal ? "brevlink --help" : "brevlink " + line.command + " --help",
                 output, out, err);
  } catch (const SettingsNotStored& e) {
    // The command did its job: only the memory of the port for next time is
    // missing. A script that relies on it asks for --strict-settings.
    const std::string message = "the result is complete, but the port and its settings were not stored";
    Print(err, prefix + "warning: " + message + ": " + FormatFailure(e.failure));
    const bool strict = line.global.strict_settings;
    const Json j = ErrorJson("settings_not_stored", strict ? kExitSettingsNotStored : kExitOk,
                             message + ": " + MeaningOf(e.failure.number), &e.failure);
    if (strict) {
      Finish(output, false, &j, out);
      return kExitSettingsNotStored;
    }
    output.Set("warning", j);
    Finish(output, true, nullptr, out);
    return kExitOk;
  } catch (const ComponentFailure& e) {
    Print(err, prefix + FormatFailure(e.failure));
    const std::string message =
        (e.failure.context.empty() ? "" : e.failure.context + ": ") + MeaningOf(e.failure.number);
    const Json j = ErrorJson("failure", kExitFailure, message, &e.failure);
    Finish(output, false, &j, out);
    return kExitFailure;
  } catch (const LocalFailure& e) {
    Print(err, prefix + e.what() + "\n");
    const Json j = ErrorJson("failure", kExitFailure, e.what(), nullptr);
    Finish(output, false, &j, out);
    return kExitFailure;
  } catch (const TransferInterrupted& e) {
    Print(err, prefix + e.what() + "\n");
    output.Set("confirmed", e.confirmed);
    output.Set("resume_address", e.resume_address);
    const Json j = ErrorJson("interrupted", kExitInterrupted, e.what(), nullptr);
    Finish(output, false, &j, out);
    return kExitInterrupted;
  } catch (const VerifyMismatch& e) {
    Print(err, prefix + e.what() + "\n");
    const Json j = ErrorJson("mismatch", kExitMismatch, e.what(), nullptr);
    Finish(output, false, &j, out);
    return kExitMismatch;
  } catch (const BatchStopped& e) {
    Print(err, prefix + e.what() + "\n");
    const char* kind = e.exit_status == kExitUsage         ? "usage"
                       : e.exit_status == kExitMismatch    ? "mismatch"
                       : e.exit_status == kExitInterrupted ? "interrupted"
                                                           : "failure";
    const Json j = ErrorJson(kind, e.exit_status, e.what(), nullptr);
    Finish(output, false, &j, out);
    return e.exit_status;
  } catch (const RuntimeError& e) {
    // A run-time failure outside the component's traps (the tool's own calls).
    Failure f;
    f.number = e.number();
    Print(err, prefix + FormatFailure(f));
    const Json j = ErrorJson("failure", kExitFailure, MeaningOf(f.number), &f);
    Finish(output, false, &j, out);
    return kExitFailure;
  }
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args, stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brevlink: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace brevlink::cli
