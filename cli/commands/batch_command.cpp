// batch: commands one a line from a file or standard input, all over one
// open port, so that the port's settling time is paid once. Each command
// prints as it would alone (with --json, one object a line); the batch stops
// at the first command that fails, with its exit status.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/app.h"
#include "cli/command_words.h"
#include "cli/commands/commands.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "cli/usage_error.h"
#include "image/image_file.h"

namespace brevlink::cli {

namespace {

// Commands that do not run over the batch's link.
bool RunsAlone(const std::string& command) { return command == "batch" || command == "ports" || command == "demo"; }

bool GivesGlobalOptions(const GlobalOptions& g) {
  const GlobalOptions none;
  return g.port || g.device || g.sim || g.baud != none.baud || g.equipment != none.equipment || g.late != none.late ||
         g.trace || g.json || g.progress || g.quiet;
}

}  // namespace

void RunBatch(const CommandLine& line, Output& out) {
  const std::string path = line.args.operands().empty() ? "-" : line.args.operands()[0];
  std::string text;
  try {
    const std::vector<uint8_t> bytes = image::ReadFileBytes(path);
    text.assign(bytes.begin(), bytes.end());
  } catch (const image::ImageError& e) {
    throw UsageError(e.what());
  }
  const std::string name = image::ShownPath(path);
  // Every line is checked before the port is opened.
  struct Command {
    size_t line;
    std::vector<std::string> words;
  };
  std::vector<Command> commands;
  std::istringstream lines(text);
  std::string l;
  for (size_t n = 1; std::getline(lines, l); ++n) {
    Words w = SplitWords(l);
    const std::string where = name + ", line " + std::to_string(n) + ": ";
    if (!w.error.empty()) throw UsageError(where + w.error);
    if (w.words.empty()) continue;
    CommandLine parsed;
    try {
      parsed = ParseCommandLine(w.words);
    } catch (const UsageError& e) {
      throw UsageError(where + e.what());
    }
    if (parsed.help || parsed.version) throw UsageError(where + "--help and --version have no place in a batch");
    if (RunsAlone(parsed.command)) throw UsageError(where + "'" + parsed.command + "' cannot run in a batch");
    if (GivesGlobalOptions(parsed.global))
      throw UsageError(where + "global options go to 'batch' itself, once for every command");
    if (path == "-" && std::find(w.words.begin(), w.words.end(), "-") != w.words.end())
      throw UsageError(where + "standard input is the batch's own: give the commands in a file");
    commands.push_back({n, std::move(w.words)});
  }

  Session s(line.global);
  Session::ShareScope share(s);
  size_t run = 0;
  for (const Command& c : commands) {
    std::vector<std::string> args;
    if (line.global.json) args.push_back("--json");
    args.insert(args.end(), c.words.begin(), c.words.end());
    const int status = Run(args, stdout, stderr);
    ++run;
    if (status != kExitOk) {
      out.Set("commands", static_cast<int64_t>(run));
      out.Set("failed_line", static_cast<int64_t>(c.line));
      throw BatchStopped(name + ", line " + std::to_string(c.line) + ": '" + c.words[0] + "' ended with exit status " +
                             std::to_string(status) + "; the batch stops there",
                         status);
    }
  }
  out.Set("commands", static_cast<int64_t>(run));
  if (!out.json() && s.interactive()) std::fprintf(stderr, "batch: %zu commands over one open port\n", run);
  s.Close();
}

}  // namespace brevlink::cli
