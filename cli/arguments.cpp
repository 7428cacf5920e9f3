/*
 * Turns the words of a command line into a CommandLine and builds the help texts. Two tables drive
 * both jobs, one of commands with their options and one of global options, so a row added to
 * either is at once parsed and listed in the help. ParseCommandLine walks the words once from left
 * to right, looks each option up in the command's list and then in the global one, and sends
 * global values through ApplyGlobal into typed fields, while a command's own values stay text. A
 * mistake leaves as a UsageError that also says which help explains it.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <cctype>

#include "cli/numbers.h"
#include "cli/usage_error.h"
#include "link/control_sequence.h"

namespace brevlink::cli {

namespace {

// The last true marks the option as required. OptionLines prints that mark; ParseCommandLine does
// not test it.
const OptionSpec kLocation{"location", true, "L", "memory location (0-255)", true};
const OptionSpec kResume{"resume", true, "N",
                         "after a failure of the line, resynchronise and go on, up to N times in a row without a byte "
                         "confirmed (default 10)"};
// Shares its name with kResume, but a command lists only one of the two. The parser keeps the
// value as text, so telling a number from a file name is left to the command.
const OptionSpec kResumeRead{"resume", true, "N|FILE.part",
                             "a number: as for write; a FILE.part that a failed read left: go on from its end"};
const OptionSpec kNoResume{"no-resume", false, "", "stop at the first failure, with the copy's own attempts"};

// A row holds the name, the operands as the help shows them, their least and greatest number, the
// options and the summary. Rows print in this order in UsageText. Run calls what FindCommandFn
// gives for the name without testing it, so each name here needs its function there.
std::vector<CommandSpec> MakeSpecs() {
  return {
      {"ports",
       "",
       0,
       0,
       {{"scan", false, "", "also list serial devices that no port number maps to"}},
       "ports 1 to 20: device path, free or in use; sets the default port"},
      {"status", "", 0, 0, {}, "the device's status report"},
      {"info", "", 0, 0, {{"block", true, "K", "information block number (default 0)"}}, "an information block"},
      {"read",
       "",
       0,
       0,
       {kLocation,
        {"address", true, "A", "first address", true},
        {"length", true, "N", "number of bytes", true},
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
        {"from", true, "A", "source address", true},
        {"to", true, "B", "destination address", true},
        {"length", true, "N", "number of addresses moved (one unit each: a byte in byte-wide memory)", true}},
       "move a block inside the device"},
      {"exec",
       "",
       0,
       0,
       {kLocation,
        {"address", true, "A", "address of the code", true},
        {"high-priority", false, "", "run with high priority"}},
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
        {"address", true, "A", "first address", true},
        {"length", true, "N", "number of bytes", true},
        {"crc32", false, "", "CRC-32 instead of SHA-256"},
        kResume,
        kNoResume},
       "SHA-256 (or CRC-32) of device memory, printed as sha256sum prints it"},
      {"fill",
       "",
       0,
       0,
       {kLocation,
        {"address", true, "A", "first address", true},
        {"length", true, "N", "number of bytes", true},
        {"value", true, "B", "the byte written (default 0xFF)"},
        {"verify", false, "", "read the bytes back, write again what differs"},
        kResume,
        kNoResume},
       "set a range of device memory to one byte value"},
      {"batch", "[FILE]", 0, 1, {}, "commands from FILE (default: standard input), one a line, over one open port"},
      {"demo", "", 0, 0, {}, "64 KiB to a simulated device and back, verified, with throughput"},
      {"explain",
       "[NUMBER]",
       0,
       1,
       {{"markdown", false, "", "every row as the Markdown table of docs/errors.md"}},
       "what a failure number (or its name) means and what to do; without NUMBER every one"},
  };
}

// The result points into `options`, so that vector must outlive it. The callers pass the static
// tables, which last until the program ends.
const OptionSpec* FindOption(const std::vector<OptionSpec>& options, const std::string& name) {
  auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == name; });
  return it == options.end() ? nullptr : &*it;
}

// "COM7" (any case) is port 7, as 'brevlink ports' names it.
std::optional<std::string> ComNumber(const std::string& value) {
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'C' is 0x43 and becomes 0x63,
  // 'c'. Four characters are the least, so a bare "COM" is no port number and ends up as a device
  // path.
  if (value.size() < 4 || (value[0] | 0x20) != 'c' || (value[1] | 0x20) != 'o' || (value[2] | 0x20) != 'm')
    return std::nullopt;
  const std::string digits = value.substr(3);
  // One other character, as in "COM7x", makes the whole value a device path. The digits go back as
  // text, so the range is left to the caller's ParseNumberArg.
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return digits;
}

// A name without a branch here is passed over in silence, so a new global option needs one besides
// its row in GlobalOptionSpecs. "help" and "version" have none because ParseCommandLine handles
// them itself. Flags ignore `value`.
void ApplyGlobalValue(GlobalOptions& g, const std::string& name, const std::string& value) {
  if (name == "port") {
    // A number (or COM<n>) goes through the port mapping; anything else is
    // a device path or a URL, as --device takes it.
    if (auto n = ComNumber(value)) {
      g.port = ParseNumberArg("--port", *n, 1, 32767);
    } else if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
      // The first character alone decides: "0x3" is read as a number, and so is a path that begins
      // with a digit, which has to be given with --device instead.
      g.port = ParseNumberArg("--port", value, 1, 32767);
    } else {
      if (value.empty()) throw UsageError("--port: give a port number, a device path or a URL");
      // The same field as --device fills; the check at the end of ParseCommandLine keeps the two
      // from being given together.
      g.device = value;
    }
  } else if (name == "wait") {
    g.wait_seconds = ParseNumberArg("--wait", value, 0, 86400);
  } else if (name == "before" || name == "after") {
    // Parsed only to find mistakes now, before the command runs; the result is dropped and the
    // text itself is stored, after the try, so a sequence that failed to parse is never kept.
    try {
      (void)ParseControlSequence(value);
    } catch (const BadControlSequence& e) {
      throw UsageError("--" + name + ": " + e.what());
    }
    (name == "before" ? g.before : g.after) = value;
  } else if (name == "strict-settings") {
    g.strict_settings = true;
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
    // Thrown again with the same text but marked kGlobal, so that Run points to 'brevlink --help'
    // even when the line names a command.
    throw UsageError(e.what(), UsageError::Help::kGlobal);
  }
}

}  // namespace

const std::vector<CommandSpec>& CommandSpecs() {
  // Built on the first call and unchanged afterwards, which keeps the pointers that FindCommand
  // and FindOption hand out valid.
  static const std::vector<CommandSpec> specs = MakeSpecs();
  return specs;
}

// The match is exact, case included. Run also uses this, after a parse that failed, to find which
// command the line named.
const CommandSpec* FindCommand(const std::string& name) {
  for (const auto& s : CommandSpecs())
    if (s.name == name) return &s;
  return nullptr;
}

// The fifth value is the required mark, written out as false only where a short letter follows it.
// Letters must differ, since the parser takes the first row that matches.
const std::vector<OptionSpec>& GlobalOptionSpecs() {
  static const std::vector<OptionSpec> specs = {
      {"port", true, "PORT",
       "a port number through the port mapping (see 'brevlink ports'), COM<n>, a device path or a URL "
       "(rfc2217://HOST:PORT, socket://HOST:PORT)",
       false, 'p'},
      {"device", true, "PATH", "the serial device at PATH (or a URL)"},
      {"sim", false, "", "start the built-in simulator for this run and talk to it"},
      {"baud", true, "RATE", "line rate (default 115200)", false, 'b'},
      {"equipment", true, "N", "device number to address (default 0)", false, 'e'},
      {"no-late", false, "", "check every answer before sending the next frame"},
      {"wait", true, "SECONDS",
       "wait up to SECONDS for the port to appear; a port that goes away during a transfer may come back "
       "within as long, and the transfer goes on from its first byte not confirmed (default 0: no wait)"},
      {"before", true, "STEPS",
       "control-line steps once the port is open, e.g. dtr=0,rts=1,wait=100,rts=0 (steps dtr=0|1, rts=0|1, "
       "wait=MS; --trace shows them)"},
      {"after", true, "STEPS", "control-line steps before the port is closed, as --before"},
      {"strict-settings", false, "", "exit 4 when the result is complete but the port was not stored"},
      {"trace", false, "",
       "every frame sent (>), received (<) or discarded (x), in hex, and each control-line step (~), on stderr", false,
       'v'},
      {"json", false, "", "the result as one JSON object on stdout"},
      {"progress", false, "", "show the progress bar and retries even when stderr is not a terminal"},
      {"quiet", false, "", "no progress bar and no retry lines", false, 'q'},
      {"help", false, "", "this text; with a command, its usage (also 'brevlink help COMMAND')", false, 'h'},
      {"version", false, "", "the version", false, 'V'},
  };
  return specs;
}

// A flag that was given is stored with an empty value, so test for nullopt, not for empty text, to
// learn whether an option was on the line.
std::optional<std::string> CommandArgs::Value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Global options may stand before or after the command, but a command's own options only after it,
// because they are looked up in the list of the command found so far: "--address 0 read" fails
// with an unknown option.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  line.words = args;
  const CommandSpec* command = nullptr;
  bool operands_only = false;
  std::map<std::string, std::string> seen;  // option -> the value first given
  bool help_word = false;
  // Before the command is known, only the global help can explain a mistake.
  auto help = [&] { return command ? UsageError::Help::kCommand : UsageError::Help::kGlobal; };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A short option stands for its long one: -p 3, -p3, -q. A dash before
    // a digit is an operand (a number).
    if (!operands_only && arg.size() >= 2 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1]))) {
      const auto& globals = GlobalOptionSpecs();
      auto it =
          std::find_if(globals.begin(), globals.end(), [&](const OptionSpec& o) { return o.short_name == arg[1]; });
      std::string flag = "-";
      flag += arg[1];
      if (it == globals.end()) throw UsageError("unknown option " + flag, help());
      // Flags cannot be joined: "-qv" is refused as -q with the value "v".
      if (arg.size() > 2 && !it->takes_value) throw UsageError(flag + " takes no value", help());
      std::string value(arg, 2);
      std::string long_form = "--";
      long_form += it->name;
      if (!value.empty()) long_form.append("=").append(value);
      // From here on the short form is gone: "-p3" has become "--port=3", and "-p" alone "--port",
      // which takes the next word as its value.
      arg = std::move(long_form);
    }
    // A lone "-" is an operand too, which is how write gets standard input, and so is "-5".
    if (operands_only || arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
      if (!command && arg == "help" && !help_word) {
        // 'brevlink help COMMAND' is 'brevlink COMMAND --help'.
        help_word = true;
        line.help = true;
        continue;
      }
      // The first operand names the command, even after "--", which ends only the options.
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
    // Split at the first '=' only, so "--before=dtr=0,rts=1" gives the name "before" and the value
    // "dtr=0,rts=1". The optional keeps "--device=", an empty value, apart from "--device", whose
    // value is the next word.
    std::string name = arg.substr(2);
    std::optional<std::string> inline_value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* spec = command ? FindOption(command->options, name) : nullptr;
    // Also true when the name is in neither list, but then the throw below comes before it is
    // used.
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
        // Taken as it stands, even with a leading dash, so "--offset -16" works. Moving `i` on
        // keeps the word from being parsed a second time; a "--" taken here does not end the
        // options.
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
      // Applied at once, so a bad value such as an empty --device= stops the parse even when
      // --help follows.
      ApplyGlobal(line.global, name, value);
    }
  }
  // Each count is 0 or 1, so the sum is the number of different link options given. None at all is
  // allowed: the default port is then used.
  const size_t links = seen.count("port") + seen.count("device") + seen.count("sim");
  if (links > 1)
    throw UsageError("--port, --device and --sim choose the link: give one of them", UsageError::Help::kGlobal);
  // Must come before the two checks below, or "write --help" would be refused for its missing file
  // and a bare --help for its missing command.
  if (line.help || line.version) return line;
  // Run compares this exact text to decide whether to print the whole usage first; change both
  // together.
  if (!command) throw UsageError("no command given", UsageError::Help::kGlobal);
  const size_t n = line.args.operands().size();
  // For example, "kill-group" without G shows its usage line, while "status x" is told that the
  // command takes no operand.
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
    std::string left = std::string("  ") + (o.short_name ? std::string("-") + o.short_name + ", " : "") + "--" +
                       o.name + (o.takes_value ? " " + o.value_name : "");
    // The help text starts in column 24: "  --location L" has 14 characters and gets 10 spaces. A
    // left part of 24 or more gets two spaces instead, so that the two never touch.
    if (left.size() < 24)
      left.resize(24, ' ');
    else
      left += "  ";
    out += left + o.help + (o.required ? " (required)" : "") + "\n";
  }
  return out;
}
}  // namespace

std::string UsageText() {
  std::string out =
      "usage: brevlink [global options] COMMAND [options]\n"
      "       brevlink help COMMAND\n"
      "Numbers are decimal or hex with 0x.\n\nGlobal options:\n";
  out += OptionLines(GlobalOptionSpecs());
  out += "\nCommands:\n";
  for (const auto& c : CommandSpecs()) {
    std::string left = "  " + c.name + (c.operands.empty() ? "" : " " + c.operands);
    // The longest left part, compare with its operands, has 21 characters. One of 24 or more would
    // run straight into its summary.
    if (left.size() < 24) left.resize(24, ' ');
    out += left + c.summary + "\n";
  }
  // Run in cli/app.cpp chooses the statuses described here, so a change there needs one in this
  // text.
  out +=
      "\nExit status: 0 success (a result that is complete but whose port could not be\n"
      "stored in the settings file is a success with a warning on stderr), 1 the device\n"
      "or link reported a failure, 2 bad usage, 3 verification or compare found a\n"
      "difference, 4 with --strict-settings the port and its settings could not be\n"
      "stored, 130 Ctrl-C during a transfer (the port is closed; the message says how\n"
      "far it got and how to go on).\n"
      "A retry shows as a line on a terminal; --quiet hides it.\n";
  return out;
}

std::string CommandUsage(const CommandSpec& spec) {
  std::string out = "usage: brevlink [global options] " + spec.name + (spec.options.empty() ? "" : " [options]") +
                    (spec.operands.empty() ? "" : " " + spec.operands) + "\n" + spec.summary + "\n";
  // Only this command has a lasting side effect that its summary line is too short to explain.
  if (spec.name == "ports") {
    out +=
        "Testing a port opens and closes it, and the last port closed is stored: the\n"
        "highest-numbered port that opened becomes the default port, which a later\n"
        "command without --port, --device or --sim uses (\"default port is now COM3\").\n";
  }
  // A command without options, such as status, gets neither this heading nor "[options]" in its
  // usage line.
  if (!spec.options.empty()) out += "\nOptions:\n" + OptionLines(spec.options);
  out += "\nGlobal options (--port, --device, --sim, --baud, --equipment, --json, ...): see 'brevlink --help'.\n";
  return out;
}

}  // namespace brevlink::cli
