/*
 * Walks the tested port numbers and collects those whose path is a network name, paired with that
 * path.
 */
#include "discovery/network_ports.h"

#include "discovery/detect_coms.h"
#include "serial/network_address.h"
#include "serial/port_map.h"
#include "shell/runtime_error.h"

namespace brevlink {

std::vector<MappedNetworkPort> MappedNetworkPorts() {
  std::vector<MappedNetworkPort> out;
  for (int16_t n = 1; n <= kHighestTestedPort; ++n) {
    // The try sits inside the loop so that one unreadable mapping does not end the scan.
    try {
      std::string path = PortPath(n);
      if (NetworkAddress::IsNetworkName(path)) out.push_back({n, std::move(path)});
    } catch (const RuntimeError&) {
    }
  }
  return out;
}

}  // namespace brevlink
