// The machine's serial devices as sysfs lists them: ttyS (only those with a
// UART behind them), ttyUSB and ttyACM, with the USB vendor, product and
// serial number where there is one. Windows: cli/serial_scan_win32.cpp.
#pragma once

#include <string>
#include <vector>

namespace brevlink {

struct SerialDevice {
  std::string name;                   // "ttyUSB0"
  std::string path;                   // "/dev/ttyUSB0"
  std::string vendor_id, product_id;  // USB ids, 4 hex digits
  std::string manufacturer, product, serial;
  std::string by_id;  // a stable /dev/serial/by-id link to it, if any
};

// Scans `sysfs`/class/tty; device paths are under `dev`. The roots are
// parameters so that a test can lay out a tree of its own. On Windows: the
// COM ports of the registry's serial-device map
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM), the roots unused.
std::vector<SerialDevice> ScanSerialDevices(const std::string& sysfs = "/sys", const std::string& dev = "/dev");

// Whether the name a port number maps to reaches a device, and the form in
// which two names of one device compare equal (where a link leads; on
// Windows the COM name in capitals).
bool DeviceExists(const std::string& path);
std::string ResolvedDevice(const std::string& path);

// How the user's shell sets an environment variable, before NAME=VALUE.
extern const char* const kSetVariable;

}  // namespace brevlink
