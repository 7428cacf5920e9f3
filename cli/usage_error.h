// A mistake on the command line: exit status 2, with the message and the
// help that explains the option or operand at fault.
#pragma once

#include <stdexcept>
#include <string>

namespace brevlink::cli {

class UsageError : public std::runtime_error {
 public:
  enum class Help {
    kCommand,  // the running command's help (the default inside a command)
    kGlobal,   // 'brevlink --help': a global option, or no command known
  };
  explicit UsageError(const std::string& message, Help help = Help::kCommand)
      : std::runtime_error(message), help(help) {}
  Help help;
};

}  // namespace brevlink::cli
