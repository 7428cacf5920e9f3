#include "cli/arguments.h"

#include <algorithm>

#include "cli/numbers.h"
#include "cli/usage_error.h"

namespace brevlink::cli {

namespace {

const OptionSpec kLocation{"location", true, "L", "memory location (0-255)"};
const OptionSpec kResume{"resume", true, "N",
                         "after a failure of the line, resynchronise and go on, up to N times per 256-byte block "
                         "(default 10)"};
const OptionSpec kResumeRead{"resume", true, "N|FILE.part",
                             "a number: as for write; a FILE.part that a failed read left: go on from its end"};
const OptionSpec kNoResume{"no-resume", false, "", "stop at the first failure, with the copy's own attempts"};

std::vector<CommandSpec> MakeSpecs() {
  return {
      {"ports", "", 0, 0, {{"scan", false, "", "also list serial devices that no port number maps to"}},
       "ports 1 to 20: device path, free or in use; sets the default port"},
      {"status", "", 0, 0, {}, "the device's status report"},
      {"info", "", 0, 0, {{"block", true, "K", "information block number (default 0)"}}, "an information block"},
      {"read",
       "",
       0,
       0,
       {kLocation,
        {"address", true, "A", "first address"},
        {"length", true, "N", "number of bytes"},
        {"output", true, "FILE", "write the bytes to FILE (- is standard output) instead of a hex dump"},
        kResumeRead,
        kNoResume},
       "device memory to a file or a hex dump"},
      {"write",
       "FILE[@A]...",
       1,
       64,
       {kLocation,
        {"address", true, "A", "first address of a raw binary file"},
        {"offset", true, "N", "added to every address of the files (negative allowed)"},
        {"max-address", true, "M", "highest address that may be written (default 0xFFFF)"},
        {"skip", true, "N", "leave out the first N bytes of the image (to go on after a failure)"},
        {"verify", false, "", "read the bytes back, write again what differs"},
        kResume,
        kNoResume},
       "files (raw, Intel HEX, S-record, ELF; - is standard input) to device memory"},
      {"move",
       "",
       0,
       0,
       {kLocation,
        {"from", true, "A", "source address"},
        {"to", true, "B", "destination address"},
        {"length", true, "N", "number of addresses moved (one unit each: a byte in byte-wide memory)"}},
       "move a block inside the device"},
      {"exec",
       "",
       0,
       0,
       {kLocation, {"address", true, "A", "address of the code"}, {"high-priority", false, "", "run with high priority"}},
       "run code; prints the group number"},
      {"kill-group", "G", 1, 1, {}, "stop command group G"},
      {"suspend", "MS", 1, 1, {{"all", false, "", "suspend everything"}}, "suspend the device for MS milliseconds"},
      {"reset", "", 0, 0, {{"no-flash", false, "", "do not start from flash"}}, "reset the device's CPU"},
      {"watch",
       "",
       0,
       0,
       {{"interval", true, "MS", "time between two status requests (default 1000)"}},
       "the status report, a line whenever it changes, until Ctrl-C"},
      {"compare",
       "FILE[@A]...",
       1,
       64,
       {kLocation,
        {"address", true, "A", "first address of a raw binary file"},
        {"offset", true, "N", "added to every address of the files (negative allowed)"},
        kResume,
        kNoResume},
       "device memory against files, without writing; exit 3 when they differ"},
      {"checksum",
       "",
       0,
       0,
       {kLocation,
        {"address", true, "A", "first address"},
        {"length", true, "N", "number of bytes"},
        {"crc32", false, "", "CRC-32 instead of SHA-256"},
        kResume,
        kNoResume},
       "SHA-256 (or CRC-32) of device memory, printed as sha256sum prints it"},
      {"fill",
       "",
       0,
       0,
       {kLocation,
        {"address", true, "A", "first address"},
        {"length", true, "N", "number of bytes"},
        {"value", true, "B", "the byte written (default 0xFF)"},
        {"verify", false, "", "read the bytes back, write again what differs"},
        kResume,
        kNoResume},
       "set a range of device memory to one byte value"},
      {"batch",
       "[FILE]",
       0,
       1,
       {},
       "commands from FILE (default: standard input), one a line, over one open port"},
      {"demo", "", 0, 0, {}, "64 KiB to a simulated device and back, verified, with throughput"},
      {"explain",
       "[NUMBER]",
       0,
       1,
       {{"markdown", false, "", "every row as the Markdown table of docs/errors.md"}},
       "what a failure number (or its name) means and what to do; without NUMBER every one"},
  };
}

const OptionSpec* FindOption(const std::vector<OptionSpec>& options, const std::string& name) {
  auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == name; });
  return it == options.end() ? nullptr : &*it;
}

void ApplyGlobalValue(GlobalOptions& g, const std::string& name, const std::string& value) {
  if (name == "port") {
    g.port = ParseNumberArg("--port", value, 1, 32767);
  } else if (name == "device") {
    if (value.empty()) throw UsageError("--device: the path is empty");
    g.device = value;
  } else if (name == "sim") {
    g.sim = true;
  } else if (name == "baud") {
    g.baud = ParseNumberArg("--baud", value, 1, 4000000);
  } else if (name == "equipment") {
    g.equipment = ParseNumberArg("--equipment", value, 0, 255);
  } else if (name == "no-late") {
    g.late = false;
  } else if (name == "trace") {
    g.trace = true;
  } else if (name == "json") {
    g.json = true;
  } else if (name == "progress") {
    g.progress = true;
  } else if (name == "quiet") {
    g.quiet = true;
  }
}

// A bad value of a global option is explained by the global help.
void ApplyGlobal(GlobalOptions& g, const std::string& name, const std::string& value) {
  try {
    ApplyGlobalValue(g, name, value);
  } catch (const UsageError& e) {
    throw UsageError(e.what(), UsageError::Help::kGlobal);
  }
}

}  // namespace

const std::vector<CommandSpec>& CommandSpecs() {
  static const std::vector<CommandSpec> specs = MakeSpecs();
  return specs;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const auto& s : CommandSpecs())
    if (s.name == name) return &s;
  return nullptr;
}

const std::vector<OptionSpec>& GlobalOptionSpecs() {
  static const std::vector<OptionSpec> specs = {
      {"port", true, "N", "port number N, through the port mapping (see 'brevlink ports')"},
      {"device", true, "PATH", "the serial device at PATH"},
      {"sim", false, "", "start the built-in simulator for this run and talk to it"},
      {"baud", true, "RATE", "line rate (default 115200)"},
      {"equipment", true, "N", "device number to address (default 0)"},
      {"no-late", false, "", "check every answer before sending the next frame"},
      {"trace", false, "", "every frame sent (>), received (<) or discarded (x), in hex, on stderr"},
      {"json", false, "", "the result as one JSON object on stdout"},
      {"progress", false, "", "show the progress bar and retries even when stderr is not a terminal"},
      {"quiet", false, "", "no progress bar and no retry lines"},
      {"help", false, "", "this text; with a command, its usage"},
      {"version", false, "", "the version"},
  };
  return specs;
}

std::optional<std::string> CommandArgs::Value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  line.words = args;
  const CommandSpec* command = nullptr;
  bool operands_only = false;
  std::map<std::string, std::string> seen;  // option -> the value first given
  // Before the command is known, only the global help can explain a mistake.
  auto help = [&] { return command ? UsageError::Help::kCommand : UsageError::Help::kGlobal; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operands_only || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
      if (!command) {
        command = FindCommand(arg);
        if (!command) throw UsageError("unknown command '" + arg + "'", UsageError::Help::kGlobal);
        line.command = arg;
      } else {
        line.args.AddOperand(arg);
      }
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    if (arg == "-h") {
      line.help = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inline_value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* spec = command ? FindOption(command->options, name) : nullptr;
    const bool global = spec == nullptr;
    if (global) spec = FindOption(GlobalOptionSpecs(), name);
    if (!spec) {
      throw UsageError(command ? "'" + line.command + "' has no option --" + name : "unknown option --" + name, help());
    }
    const auto global_help = global ? UsageError::Help::kGlobal : UsageError::Help::kCommand;
    std::string value;
    if (spec->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        throw UsageError("--" + name + " needs a value (" + spec->value_name + ")", global_help);
      }
    } else if (inline_value) {
      throw UsageError("--" + name + " takes no value", global_help);
    }
    // A second value would silently win over the first: refuse it.
    if (auto [it, fresh] = seen.emplace(name, value); !fresh) {
      throw UsageError("--" + name + " is given twice" +
                           (spec->takes_value ? " ('" + it->second + "' and '" + value + "')" : std::string()) +
                           ": give it once",
                       global_help);
    }
    if (!global) {
      line.args.Set(name, value);
    } else if (name == "help") {
      line.help = true;
    } else if (name == "version") {
      line.version = true;
    } else {
      ApplyGlobal(line.global, name, value);
    }
  }
  const int links = (line.global.port ? 1 : 0) + (line.global.device ? 1 : 0) + (line.global.sim ? 1 : 0);
  if (links > 1)
    throw UsageError("--port, --device and --sim choose the link: give one of them", UsageError::Help::kGlobal);
  if (line.help || line.version) return line;
  if (!command) throw UsageError("no command given", UsageError::Help::kGlobal);
  const size_t n = line.args.operands().size();
  if (n < command->min_operands || n > command->max_operands) {
    throw UsageError(command->operands.empty() ? "'" + line.command + "' takes no operand"
                                               : "usage: brevlink " + line.command + " [options] " + command->operands);
  }
  return line;
}

namespace {
std::string OptionLines(const std::vector<OptionSpec>& options) {
  std::string out;
  for (const auto& o : options) {
    std::string left = "  --" + o.name + (o.takes_value ? " " + o.value_name : "");
    if (left.size() < 24) left.resize(24, ' ');
    else left += "  ";
    out += left + o.help + "\n";
  }
  return out;
}
}  // namespace

std::string UsageText() {
  std::string out =
      "usage: brevlink [global options] COMMAND [options]\n"
      "Numbers are decimal or hex with 0x.\n\nGlobal options:\n";
  out += OptionLines(GlobalOptionSpecs());
  out += "\nCommands:\n";
  for (const auto& c : CommandSpecs()) {
    std::string left = "  " + c.name + (c.operands.empty() ? "" : " " + c.operands);
    if (left.size() < 24) left.resize(24, ' ');
    out += left + c.summary + "\n";
  }
  out +=
      "\nExit status: 0 success, 1 the device or link reported a failure (or the result\n"
      "is complete but the port's settings could not be stored), 2 bad usage, 3\n"
      "verification or compare found a difference, 130 Ctrl-C during a transfer (the\n"
      "port is closed; the message says how far it got and how to go on).\n"
      "A retry shows as a line on a terminal; --quiet hides it.\n";
  return out;
}

std::string CommandUsage(const CommandSpec& spec) {
  std::string out = "usage: brevlink [global options] " + spec.name + (spec.options.empty() ? "" : " [options]") +
                    (spec.operands.empty() ? "" : " " + spec.operands) + "\n" + spec.summary + "\n";
  if (spec.name == "ports") {
    out +=
        "Testing a port opens and closes it, and the last port closed is stored: the\n"
        "highest-numbered port that opened becomes the default port, which a later\n"
        "command without --port, --device or --sim uses (\"default port is now COM3\").\n";
  }
  if (!spec.options.empty()) out += "\nOptions:\n" + OptionLines(spec.options);
  out += "\nGlobal options (--port, --device, --sim, --baud, --equipment, --json, ...): see 'brevlink --help'.\n";
  return out;
}

}  // namespace brevlink::cli
