// Failures as a person reads them: the number in hex and decimal, the object
// that reported it, a one-line meaning and, where one helps, a hint.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brevlink {

struct Failure {
  int32_t number = 0;
  std::string source;       // the reporting object: "Protocole", "ComPort", ...
  std::string description;  // as reported; usually empty
  std::string hint;         // empty when none helps
  std::string context;      // what the command had done when it failed; may be empty
  std::string next;         // the command that goes on from there; empty when none
  int system_error = 0;     // the errno behind it where the cause is one (a port that cannot be opened); else 0
};

// What a number the component can report means, in one line.
std::string MeaningOf(int32_t number);
// A hint for the number when none was set from the context.
std::string DefaultHint(int32_t number);
// "0x80042001"; small numbers too ("0x6").
std::string HexOf(int32_t number);
// Whether a failed command's frame may have reached the device and been
// carried out all the same: its answer did not come, came spoilt or was
// another's, or the engine said the device may have carried it out.
bool MayHaveReachedTheDevice(const Failure& f);
// The rest of such a hint: how to find out before running it again.
std::string ReadStatusFirst();

// "error 0x80042001 (-2147213311) from ComPort: ...\n  hint: ...\n"
std::string FormatFailure(const Failure& f);

// Which settings file is in use and where its name came from.
std::string SettingsFileHint();

// The component reported a failure.
class ComponentFailure : public std::runtime_error {
 public:
  explicit ComponentFailure(Failure f) : std::runtime_error(MeaningOf(f.number)), failure(std::move(f)) {}
  Failure failure;
};

// The link's work was done, but the port and its settings could not be
// stored when it closed.
class SettingsNotStored : public ComponentFailure {
 public:
  explicit SettingsNotStored(Failure f) : ComponentFailure(std::move(f)) {}
};

// A value from the environment or the line as a message shows it: as is when
// plain, else in single quotes with control bytes escaped.
std::string Shown(const std::string& value);

}  // namespace brevlink
