// Windows error codes (GetLastError) turned into the serial control's
// numbers, as serial/serial_errors.h does for errno; the messages say what a
// Windows user looks at ("Device Manager shows no COM7").
#pragma once

#include <cstdint>
#include <string_view>

#include "serial/serial_errors.h"

namespace brevlink {

// The control's number for Windows error `code` during `step`.
int32_t SerialNumberFromWin32Error(uint32_t code, SerialStep step);

// Raises that number. `port` names the port ("COM7"), `what` the call.
[[noreturn]] void RaiseSerialWin32(uint32_t code, SerialStep step, std::string_view port, std::string_view what);

}  // namespace brevlink
