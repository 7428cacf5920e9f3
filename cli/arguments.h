// The command line: `brevlink [global options] COMMAND [options] [operands]`.
// Options are `--name value`, `--name=value` or bare flags; global options are
// also accepted after the command. Parsing only checks the shape of the line
// (known options, values present, operand count); the commands read and check
// the values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevlink::cli {

struct OptionSpec {
  std::string name;  // without the leading "--"
  bool takes_value = false;
  std::string value_name;  // for the usage text: "N", "PATH"
  std::string help;
  bool required = false;  // the command refuses to run without it
  char short_name = 0;    // -p for --port; 0: none
};

struct CommandSpec {
  std::string name;
  std::string operands;  // for the usage text: "FILE", "MS"
  size_t min_operands = 0;
  size_t max_operands = 0;
  std::vector<OptionSpec> options;
  std::string summary;
};

// Every command the tool knows, in the order of the help text.
const std::vector<CommandSpec>& CommandSpecs();
const CommandSpec* FindCommand(const std::string& name);
const std::vector<OptionSpec>& GlobalOptionSpecs();

struct GlobalOptions {
  std::optional<int64_t> port;
  std::optional<std::string> device;  // --device, or a --port that is a path or a URL
  bool sim = false;
  int64_t baud = 115200;
  int64_t equipment = 0;
  bool late = true;
  bool trace = false;
  bool json = false;
  bool progress = false;
  bool quiet = false;
  int64_t wait_seconds = 0;      // --wait: for the port to appear, or to come back
  std::string before, after;     // control-line steps, checked when given
  bool strict_settings = false;  // a port not stored after the result is exit 4
};

// The options and operands given to a command.
class CommandArgs {
 public:
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // The value of an option that takes one, if given.
  std::optional<std::string> Value(const std::string& name) const;
  const std::vector<std::string>& operands() const { return operands_; }

  void Set(const std::string& name, std::string value) { values_[name] = std::move(value); }
  void Erase(const std::string& name) { values_.erase(name); }
  void AddOperand(std::string s) { operands_.push_back(std::move(s)); }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> operands_;
};

struct CommandLine {
  GlobalOptions global;
  bool help = false;     // --help anywhere, 'help [COMMAND]', or no command
  bool version = false;  // --version
  std::string command;   // empty with --help alone
  CommandArgs args;
  std::vector<std::string> words;  // the line as given, for a command that repeats it
};

// Parses argv[1..]; a malformed line throws UsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The help text: global options and every command; or one command's usage.
std::string UsageText();
std::string CommandUsage(const CommandSpec& spec);

}  // namespace brevlink::cli
