// Failures as the tool shows them: the number in hex and decimal, the object
// that reported it, a one-line meaning and, where one helps, a hint.
#pragma once

#include <cstdint>
#include <string>

#include "cli/json.h"

namespace brevlink::cli {

struct Failure {
  int32_t number = 0;
  std::string source;       // the reporting object: "Protocole", "ComPort", ...
  std::string description;  // as reported; usually empty
  std::string hint;         // empty when none helps
  std::string context;      // what the command had done when it failed; may be empty
  std::string next;         // the command that goes on from there; empty when none
};

// What a number the component can report means, in one line.
std::string MeaningOf(int32_t number);
// A hint for the number when none was set from the context.
std::string DefaultHint(int32_t number);
// "0x80042001"; small numbers too ("0x6").
std::string HexOf(int32_t number);

// "error 0x80042001 (-2147213311) from ComPort: ...\n  hint: ...\n"
std::string FormatFailure(const Failure& f);
Json FailureJson(const Failure& f);

// Why the serial device at `path` cannot be used, as a hint: missing,
// permission, not a terminal, or held by another program (`in_use`, as the
// port test found it).
std::string DiagnoseDevice(const std::string& path, bool in_use);

// Who owns a device, for the permission hint.
struct DeviceOwner {
  std::string user, group;
  unsigned mode = 0;  // st_mode
};
// A group is suggested only when it may read and write the device and is not
// root (joining root would not help, and nobody should); otherwise the hint
// says who owns the device and how a udev rule changes that.
std::string PermissionHint(const std::string& path, const DeviceOwner& owner);

// Which settings file is in use and where its name came from.
std::string SettingsFileHint();

// A value from the environment or the line as a message shows it: as is when
// plain, else in single quotes with control bytes escaped.
std::string Shown(const std::string& value);

}  // namespace brevlink::cli
