/*
 * Turns the text of a control sequence into steps and plays them on a port. Parsing checks the
 * whole text before it returns, so a bad step throws before a line is moved. Running does no
 * checks of its own, and if a step throws, the lines stay as the earlier steps left them.
 */
#include "link/control_sequence.h"

#include <cctype>

#include "serial/serial_control.h"
#include "shell/platform.h"

namespace brevlink {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Must not return: the parser goes on as if its test had passed, and with no '=' found, eq + 1
// would wrap to 0.
[[noreturn]] void Bad(const std::string& step, const std::string& why) {
  throw BadControlSequence("'" + step + "' " + why + " (steps: dtr=0, dtr=1, rts=0, rts=1, wait=MS)");
}

}  // namespace

ControlSequence ParseControlSequence(const std::string& text) {
  ControlSequence steps;
  if (text.empty()) return steps;
  size_t start = 0;
  // A trailing comma leaves start equal to the size, so "dtr=0," runs one more round and its empty
  // step is refused. After the last step start is size + 1, which ends the loop.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string step = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    const size_t eq = step.find('=');
    if (eq == std::string::npos) Bad(step, "is not NAME=VALUE");
    // Case is ignored in the name, but blanks are not trimmed: " rts=1" is refused.
    const std::string name = Lower(step.substr(0, eq));
    const std::string value = step.substr(eq + 1);
    ControlStep s;
    if (name == "dtr" || name == "rts") {
      if (value != "0" && value != "1") Bad(step, "sets a line to 0 or 1");
      s.kind = name == "dtr" ? ControlStep::kDtr : ControlStep::kRts;
      s.on = value == "1";
    } else if (name == "wait") {
      // Digits alone rule out a sign, and six of them cannot overflow stoll.
      if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
        Bad(step, "waits a number of milliseconds, at most 999999");
      s.ms = std::stoll(value);
    } else {
      Bad(step, "is no step");
    }
    steps.push_back(s);
  }
  return steps;
}

std::string DescribeStep(const ControlStep& step) {
  switch (step.kind) {
    case ControlStep::kDtr:
      return std::string("DTR ") + (step.on ? "high" : "low");
    case ControlStep::kRts:
      return std::string("RTS ") + (step.on ? "high" : "low");
    case ControlStep::kWait:
      break;
  }
  return "wait " + std::to_string(step.ms) + " ms";
}

void RunControlSequence(const ControlSequence& steps, SerialControl& control,
                        const std::function<void(const std::string&)>& note) {
  for (const ControlStep& s : steps) {
    if (note) note(DescribeStep(s));
    if (s.kind == ControlStep::kDtr)
      control.DTREnable(s.on);
    else if (s.kind == ControlStep::kRts)
      control.RTSEnable(s.on);
    else
      CurrentPlatform().SleepMs(s.ms);
  }
}

}  // namespace brevlink
