// ports [--scan]: ports 1 to 20 as the component's discovery finds them, and
// with --scan the serial devices that no port number reaches yet, each with
// the line that would map it. Ports mapped to a network server are listed
// apart and connected to only with --scan.
#include <cstdio>
#include <optional>
#include <set>

#include "cli/commands/commands.h"
#include "cli/numbers.h"
#include "cli/port_suggestions.h"
#include "cli/serial_scan.h"
#include "cli/session.h"
#include "discovery/detect_coms.h"
#include "discovery/network_ports.h"
#include "serial/network_address.h"
#include "serial/port_map.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink::cli {

namespace {

std::string PathOf(int16_t n) {
  try {
    return PortPath(n);
  } catch (const RuntimeError&) {
    return "";
  }
}

std::string Pad(std::string s, size_t n) {
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

// Ports mapped to a network server: listed, and connected to only by --scan
// (the list above then holds those that answered).
void ListNetworkPorts(const DetectComs& detect, bool probed, Output& out) {
  const auto mapped = MappedNetworkPorts();
  Json network = Json::MakeArray();
  if (!mapped.empty()) {
    out.Line("");
    out.Line(probed ? "Network ports (each probe connects, up to the connection time-out, 5 s by default):"
                    : "Network ports (not probed; --scan connects to each):");
  }
  for (const MappedNetworkPort& m : mapped) {
    std::string state = "not probed";
    if (probed) {
      state = "no answer";
      for (const ComEntry& e : detect.Entries())
        if (e.ComNo == m.ComNo) state = e.InUse ? "in use" : "free";
    }
    out.Line("  " + Pad("COM" + std::to_string(m.ComNo), 6) + Pad(m.url, 28) + state);
    Json j = Json::MakeObject();
    j.Set("number", int64_t{m.ComNo});
    j.Set("url", m.url);
    j.Set("state", state);
    network.Push(std::move(j));
  }
  out.Set("network", std::move(network));
}

}  // namespace

void RunPorts(const CommandLine& line, Output& out) {
  // Every port's path may come from the settings file: one that cannot be
  // read would make every port look absent.
  CheckSettingsFile();
  DetectComs detect;
  detect.ProbeNetworkPorts = line.args.Has("scan");
  detect.CreateComList();
  // Each port that opened was closed the ordinary way, which stores it: the
  // last one is now the default port of a bare command.
  std::optional<std::string> stored;
  try {
    stored = SettingsStore::Get(kUserSection, kKeyCommunicationPort);
  } catch (const RuntimeError&) {
  }
  bool opened = false;
  for (const ComEntry& e : detect.Entries()) opened = opened || !e.InUse;

  Json ports = Json::MakeArray();
  out.Line("Ports 1 to " + std::to_string(kHighestTestedPort) + " that open (the mapping: docs/ports.md, installed in share/doc/brevlink):");
  if (detect.Entries().empty()) out.Line("  none");
  for (const ComEntry& e : detect.Entries()) {
    const std::string path = PathOf(e.ComNo);
    out.Line("  " + Pad(e.Name, 6) + Pad(path, 28) + (e.InUse ? "in use" : "free"));
    Json j = Json::MakeObject();
    j.Set("number", int64_t{e.ComNo});
    j.Set("name", e.Name);
    j.Set("path", path);
    j.Set("in_use", e.InUse);
    ports.Push(std::move(j));
  }
  out.Set("ports", std::move(ports));
  if (opened && stored) {
    out.Line("default port is now COM" + *stored + " (used by a command without --port, --device or --sim)");
    out.Set("default_port", ParseInteger(*stored) ? Json(*ParseInteger(*stored)) : Json(*stored));
  }
  ListNetworkPorts(detect, line.args.Has("scan"), out);
  if (!line.args.Has("scan")) return;

  // Numbers whose path leads nowhere can take an unmapped device.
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
  Json unmapped = Json::MakeArray();
  out.Line("");
  out.Line("Serial devices that no port number maps to:");
  const auto suggestions = SuggestMappings(ScanSerialDevices(), mapped, spare, ResolvedDevice);
  for (const Suggestion& s : suggestions) {
    const SerialDevice& d = s.device;
    std::string usb;
    if (!d.vendor_id.empty()) {
      usb = d.vendor_id + ":" + d.product_id;
      for (const std::string* t : {&d.manufacturer, &d.product}) usb += t->empty() ? "" : " " + *t;
      if (!d.serial.empty()) usb += ", serial " + d.serial;
    }
    out.Line("  " + Pad(d.path, 16) + usb);
    if (!s.map.empty()) out.Line(std::string("    map it: ") + kSetVariable + s.map);
    Json j = Json::MakeObject();
    j.Set("path", d.path);
    j.Set("by_id", d.by_id);
    j.Set("vendor_id", d.vendor_id);
    j.Set("product_id", d.product_id);
    j.Set("manufacturer", d.manufacturer);
    j.Set("product", d.product);
    j.Set("serial", d.serial);
    j.Set("map", s.map);
    unmapped.Push(std::move(j));
  }
  if (suggestions.empty()) out.Line("  none");
  out.Set("unmapped", std::move(unmapped));
}

}  // namespace brevlink::cli
