#include "link/port_list.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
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

namespace {

// The settings file as it was, put back after the discovery stored its ports.
class SettingsSnapshot {
 public:
  SettingsSnapshot() : path_(SettingsStore::Path()) {
    std::ifstream in(path_, std::ios::binary);
    existed_ = static_cast<bool>(in);
    if (existed_) bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~SettingsSnapshot() {
    if (!existed_) {
      (void)std::remove(path_.c_str());
      return;
    }
    // Written beside it and renamed over it, as the store writes.
    const std::string tmp = path_ + ".restore";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
      if (!out.flush()) {
        (void)std::remove(tmp.c_str());
        return;
      }
    }
    if (std::rename(tmp.c_str(), path_.c_str()) != 0) (void)std::remove(tmp.c_str());
  }
  SettingsSnapshot(const SettingsSnapshot&) = delete;
  SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

 private:
  std::string path_;
  bool existed_ = false;
  std::string bytes_;
};

}  // namespace

PortList ListPorts(bool scan, bool set_default) {
  CheckSettingsFile();
  std::optional<SettingsSnapshot> keep;
  if (!set_default) keep.emplace();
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
  if (opened && set_default) {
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
