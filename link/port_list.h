// The PC's ports as a host lists them: ports 1 to 20 that open (found by the
// component's discovery, which also makes the last one opened the default
// port), the ports mapped to a network server, and, with a scan, the serial
// devices that no port number reaches yet, each with the line that would
// map it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/port_suggestions.h"

namespace brevlink {

struct ListedPort {
  int16_t number = 0;
  std::string name;  // "COM3"
  std::string path;  // where the number maps to; empty when nowhere
  bool in_use = false;
};

struct NetworkPortState {
  int16_t number = 0;
  std::string url;
  std::string state;  // "free", "in use", "no answer", or "not probed" without a scan
};

struct PortList {
  std::vector<ListedPort> ports;
  // The stored default port ("3"), when a port opened and so became it.
  std::optional<std::string> default_port;
  std::vector<NetworkPortState> network;
  bool scanned = false;
  std::vector<Suggestion> unmapped;  // with a scan only
};

// Lists the ports; `scan` also probes network ports and looks for unmapped
// serial devices. With `set_default`, the last port that opened stays the
// default port (the discovery's own effect); without, the settings file is
// left byte for byte as it was (or absent). A settings file that cannot be
// used throws ComponentFailure (every port's path may come from it).
PortList ListPorts(bool scan, bool set_default = true);

}  // namespace brevlink
