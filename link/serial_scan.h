// The machine's serial devices as sysfs lists them: ttyS (only those with a
// UART behind them), ttyUSB and ttyACM, with the USB vendor, product and
// serial number where there is one.
#pragma once

#include <string>
#include <vector>

namespace brevlink {

struct SerialDevice {
  std::string name;  // "ttyUSB0"
  std::string path;  // "/dev/ttyUSB0"
  std::string vendor_id, product_id;  // USB ids, 4 hex digits
  std::string manufacturer, product, serial;
  std::string by_id;  // a stable /dev/serial/by-id link to it, if any
};

// Scans `sysfs`/class/tty; device paths are under `dev`. The roots are
// parameters so that a test can lay out a tree of its own.
std::vector<SerialDevice> ScanSerialDevices(const std::string& sysfs = "/sys", const std::string& dev = "/dev");

}  // namespace brevlink
