// The serial control's failure numbers (block 8000-8063; docs/errors.md has
// one sentence for each) and the one place where errno becomes one of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/runtime_error.h"

namespace brevlink {

// kErrSerialInvalidPort (8002), kErrSerialPortOpen (8005) and
// kErrOutputStalled (8012) live in shell/runtime_error.h.
inline constexpr int32_t kErrSerialAccessDenied = 8010;
inline constexpr int32_t kErrSerialSystem = 8011;
inline constexpr int32_t kErrSerialDeviceLost = 8015;
inline constexpr int32_t kErrSerialPortNotOpen = 8018;
inline constexpr int32_t kErrSerialBadSettings = 8020;
inline constexpr int32_t kErrSerialBadValue = 8021;

// The component's own number for a port that cannot be opened, which
// ComPort reports in place of the control's.
inline constexpr int32_t kErrCannotOpen = static_cast<int32_t>(0x80042001);

// What the control was doing when the system call failed: the same errno
// means different things while opening a device and once it is open.
enum class SerialStep {
  Open,       // finding, opening and locking the device
  Configure,  // handing settings to the driver
  Transfer,   // reading, writing, counting, modem lines
};

// The control's number for `err` during `step`.
int32_t SerialNumberFromErrno(int err, SerialStep step);

// Raises that number, with `what` and the system's text in the message.
[[noreturn]] void RaiseSerialErrno(int err, SerialStep step, std::string_view what);

}  // namespace brevlink
