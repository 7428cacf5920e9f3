// For `ports --scan`: which serial devices no port number reaches, and the
// line that would map each onto a spare number.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "link/serial_scan.h"

namespace brevlink {

struct Suggestion {
  SerialDevice device;
  std::string map;  // "BREVLINK_COM3=/dev/serial/by-id/..."; empty when no number is spare
};

// `mapped` holds the resolved paths that port numbers reach; `resolve` gives
// a device path's resolved form. Spare numbers are handed out in order; a
// device's stable by-id name is preferred to its tty name, which can change
// when it is plugged in again.
std::vector<Suggestion> SuggestMappings(const std::vector<SerialDevice>& devices, const std::set<std::string>& mapped,
                                        const std::vector<int16_t>& spare, std::string (*resolve)(const std::string&));

}  // namespace brevlink
