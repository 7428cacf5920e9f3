// The port numbers 1 to 20 that map to a server on the network
// ("rfc2217://" or "socket://", serial/network_address.h) rather than to a
// local device: discovery lists them without connecting unless asked to probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevlink {

struct MappedNetworkPort {
  int16_t ComNo = 0;
  std::string url;
};

// In increasing number; a number whose mapping cannot be read is left out.
std::vector<MappedNetworkPort> MappedNetworkPorts();

}  // namespace brevlink
