// Port numbers to device paths. Port n is, in this order: the environment
// variable BREVLINK_COM<n>, key "COM<n>" in section "Ports" of the settings
// store, else /dev/ttyS<n-1> (how Linux environments that run Windows
// programs number COM ports). See docs/ports.md.
#pragma once

#include <cstdint>
#include <string>

namespace brevlink {

inline constexpr const char* kPortsSection = "Ports";

// The device path of port `n`; 0 or less fails with 8002 (invalid port
// number). A settings store that cannot be read fails with 8060.
std::string PortPath(int32_t n);

}  // namespace brevlink
