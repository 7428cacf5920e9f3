#include "link/port_list.h"

#include <set>

#include "discovery/detect_coms.h"
#include "discovery/network_ports.h"
#include "link/link.h"
#include "link/serial_scan.h"
#include "serial/network_address.h"
#include "serial/port_map.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink {

namespace {

std::string PathOf(int16_t n) {
  try {
    return PortPath(n);
  } catch (const RuntimeError&) {
    return "";
  }
}

// Ports mapped to a network server, connected to only by a scan (the list
// of ports then holds those that answered).
std::vector<NetworkPortState> NetworkPorts(const DetectComs& detect, bool probed) {
  std::vector<NetworkPortState> out;
  for (const MappedNetworkPort& m : MappedNetworkPorts()) {
    std::string state = "not probed";
    if (probed) {
      state = "no answer";
      for (const ComEntry& e : detect.Entries())
        if (e.ComNo == m.ComNo) state = e.InUse ? "in use" : "free";
    }
    out.push_back({m.ComNo, m.url, state});
  }
  return out;
}

// Serial devices that no number reaches, offered the numbers whose path
// leads nowhere.
std::vector<Suggestion> Unmapped() {
  std::set<std::string> mapped;
  std::vector<int16_t> spare;
  for (int16_t n = 1; n <= kHighestTestedPort; ++n) {
    const std::string path = PathOf(n);
    if (NetworkAddress::IsNetworkName(path)) continue;  // taken, by a server
    if (DeviceExists(path)) {
      mapped.insert(ResolvedDevice(path));
    } else {
      spare.push_back(n);
    }
  }
  return SuggestMappings(ScanSerialDevices(), mapped, spare, ResolvedDevice);
}

}  // namespace

PortList ListPorts(bool scan) {
  CheckSettingsFile();
  DetectComs detect;
  detect.ProbeNetworkPorts = scan;
  detect.CreateComList();
  PortList list;
  list.scanned = scan;
  bool opened = false;
  for (const ComEntry& e : detect.Entries()) {
    opened = opened || !e.InUse;
    list.ports.push_back({e.ComNo, e.Name, PathOf(e.ComNo), e.InUse});
  }
  // Each port that opened was closed the ordinary way, which stores it: the
  // last one is now the default port of a link opened without a port.
  if (opened) {
    try {
      list.default_port = SettingsStore::Get(kUserSection, kKeyCommunicationPort);
    } catch (const RuntimeError&) {
    }
  }
  list.network = NetworkPorts(detect, scan);
  if (scan) list.unmapped = Unmapped();
  return list;
}

}  // namespace brevlink
