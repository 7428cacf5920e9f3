/*
 * Forwards calls to one owned control and replaces it only in Open(), when the port's name calls
 * for the other kind. PortOpen(true) on a closed port leads there. The replacement receives the
 * carried state before the old control is closed and destroyed, so a reference from Active() does
 * not survive a switch.
 */
#include "serial/serial_control_by_name.h"

#include "serial/network_address.h"
#include "serial/network_serial_control.h"
#include "serial/port_map.h"
#ifdef _WIN32
#include "serial/win32_serial_control.h"
#else
#include "serial/termios_serial_control.h"
#endif

namespace brevlink {

namespace {
#ifdef _WIN32
using LocalSerialControl = Win32SerialControl;
#else
using LocalSerialControl = TermiosSerialControl;
#endif
}  // namespace

SerialControlByName::SerialControlByName() : active_(std::make_unique<LocalSerialControl>()) {}

void SerialControlByName::InputMode(int32_t mode) {
  active_->InputMode(mode);
  // Reached only if the control did not throw, so Open() passes on a mode that was accepted.
  input_mode_ = mode;
}

void SerialControlByName::PortOpen(bool open) {
  if (!open || active_->PortOpen()) {
    active_->PortOpen(open);  // closing, or opening twice: the control's own answer
    return;
  }
  last_open_failure_.clear();
  try {
    Open();
  } catch (const RuntimeError& e) {
    last_open_failure_ = e.what();
    throw;
  }
}

void SerialControlByName::Open() {
  const bool network = NetworkAddress::IsNetworkName(PortPath(active_->CommPort()));
  if (network != network_) {
    std::unique_ptr<SerialControl> next;
    if (network) {
      next = std::make_unique<NetworkSerialControl>();
    } else {
      next = std::make_unique<LocalSerialControl>();
    }
    next->CommPort(active_->CommPort());
    next->Settings(active_->Settings());
    next->InputMode(input_mode_);
    next->InputLen(active_->InputLen());
    next->DTREnable(active_->DTREnable());
    active_->PortOpen(false);  // a control that lost its device lets it go
    active_ = std::move(next);
    network_ = network;
  }
  // If this throws, the newly chosen control stays active, and a retry with the same kind of name
  // reuses it.
  active_->PortOpen(true);
}

}  // namespace brevlink
