#include "cli/app.h"

#include <algorithm>
#include <exception>

#include "cli/arguments.h"
#include "cli/commands/commands.h"
#include "cli/outcome.h"
#include "cli/output.h"
#include "cli/usage_error.h"
#include "shell/runtime_error.h"

namespace brevlink::cli {

namespace {

void Print(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// The JSON result, {"ok": ..., members...}; text lines went out as they came.
void Finish(const Output& output, bool ok, std::FILE* out) {
  if (!output.json()) return;
  Json result = Json::MakeObject();
  result.Set("ok", ok);
  for (const auto& [k, v] : std::get<Json::Object>(output.result().raw())) result.Set(k, v);
  Print(out, result.Dump() + "\n");
  std::fflush(out);
}

// A usage error: the message on stderr, and with --json also as the result.
int Usage(const std::string& message, const std::string& retry, bool json, std::FILE* out, std::FILE* err) {
  Print(err, message + "\nTry '" + retry + "'.\n");
  if (json) {
    Json result = Json::MakeObject();
    result.Set("ok", false);
    result.Set("usage_error", message);
    Print(out, result.Dump() + "\n");
  }
  return kExitUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  CommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const UsageError& e) {
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    return Usage("brevlink: " + std::string(e.what()), "brevlink --help", json, out, err);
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
  try {
    FindCommandFn(line.command)(line, output);
    Finish(output, true, out);
    return kExitOk;
  } catch (const UsageError& e) {
    return Usage("brevlink " + line.command + ": " + e.what(), "brevlink " + line.command + " --help",
                 line.global.json, out, err);
  } catch (const ComponentFailure& e) {
    Print(err, "brevlink " + line.command + ": " + FormatFailure(e.failure));
    output.Set("error", FailureJson(e.failure));
    Finish(output, false, out);
    return kExitFailure;
  } catch (const VerifyMismatch& e) {
    Print(err, "brevlink " + line.command + ": " + e.what() + "\n");
    Finish(output, false, out);
    return kExitMismatch;
  } catch (const RuntimeError& e) {
    // A run-time failure outside the component's traps (the tool's own calls).
    Failure f;
    f.number = e.number();
    Print(err, "brevlink " + line.command + ": " + FormatFailure(f));
    output.Set("error", FailureJson(f));
    Finish(output, false, out);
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
