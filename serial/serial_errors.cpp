#include "serial/serial_errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace brevlink {

int32_t SerialNumberFromErrno(int err, SerialStep step) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrSerialAccessDenied;
    case EWOULDBLOCK:  // the exclusive lock is held by another descriptor
    case EBUSY:        // the driver's own exclusive mode, taken by someone else
      return step == SerialStep::Open ? kErrSerialPortOpen : kErrSerialSystem;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case ENOTTY:
      return step == SerialStep::Open ? kErrSerialInvalidPort : kErrSerialSystem;
    case EIO:
    case ENXIO:
    case ENODEV:
      // Opening: a device node without hardware behind it (an absent UART).
      // Later: the device went away (adapter pulled, far end of a pty closed).
      return step == SerialStep::Open ? kErrSerialInvalidPort : kErrSerialDeviceLost;
    case EPIPE:
#ifdef ESHUTDOWN
    case ESHUTDOWN:
#endif
      return kErrSerialDeviceLost;
    case EINVAL:
      return step == SerialStep::Configure ? kErrSerialBadSettings : kErrSerialSystem;
    default:
      return kErrSerialSystem;
  }
}

void RaiseSerialErrno(int err, SerialStep step, std::string_view what) {
  Raise(SerialNumberFromErrno(err, step), std::string(what) + ": " + std::strerror(err));
}

}  // namespace brevlink
