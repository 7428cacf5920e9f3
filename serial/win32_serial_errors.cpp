#include "serial/win32_serial_errors.h"

#include <windows.h>

#include <string>

#include "serial/win32_comm_api.h"

namespace brevlink {

int32_t SerialNumberFromWin32Error(uint32_t code, SerialStep step) {
  const bool opening = step == SerialStep::Open;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return opening ? kErrSerialInvalidPort : kErrSerialSystem;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      // Windows opens a COM port for one handle only: a second CreateFile is
      // refused with "access denied". Later, a USB adapter pulled out says so too.
      return opening ? kErrSerialPortOpen : kErrSerialDeviceLost;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
      // Opening: a name without a device behind it. Later: the device went away.
      return opening ? kErrSerialInvalidPort : kErrSerialDeviceLost;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
      return step == SerialStep::Configure ? kErrSerialBadSettings : kErrSerialSystem;
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return kErrSerialAccessDenied;
    case ERROR_SEM_TIMEOUT:
      return step == SerialStep::Transfer ? kErrOutputStalled : kErrSerialSystem;
    default:
      return kErrSerialSystem;
  }
}

void RaiseSerialWin32(uint32_t code, SerialStep step, std::string_view port, std::string_view what) {
  const int32_t number = SerialNumberFromWin32Error(code, step);
  const std::string name(port);
  std::string text = name + ": " + std::string(what) + ": " + Win32ErrorText(code);
  if (number == kErrSerialInvalidPort)
    text += "; Device Manager shows no " + name;
  else if (number == kErrSerialPortOpen)
    text += "; another program holds " + name;
  else if (number == kErrSerialAccessDenied)
    text += "; Windows refuses this user access to " + name;
  else if (number == kErrSerialDeviceLost)
    text += "; was the adapter of " + name + " unplugged?";
  Raise(number, text);
}

}  // namespace brevlink
