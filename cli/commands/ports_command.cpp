// ports [--scan]: the library's port list as text and JSON. Ports mapped to
// a network server are listed apart and connected to only with --scan.
#include "cli/commands/commands.h"
#include "cli/numbers.h"
#include "discovery/detect_coms.h"
#include "link/port_list.h"
#include "link/serial_scan.h"

namespace brevlink::cli {

namespace {

// Prints the port list as aligned text while building the same data as JSON. RunPorts fetches the
// list once, and each Add function then walks its own part of it, adding a text line and a JSON
// object per entry, so the two forms stay in step. A new field has to be added to both by hand.
std::string Pad(std::string s, size_t n) {
  // Text already n wide or wider is kept whole, never cut; "COM12" padded to 6 gains one space.
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

void AddPorts(const PortList& list, Output& out) {
  Json ports = Json::MakeArray();
  out.Line("Ports 1 to " + std::to_string(kHighestTestedPort) +
           " that open (the mapping: docs/ports.md, installed in share/doc/brevlink):");
  if (list.ports.empty()) out.Line("  none");
  for (const ListedPort& p : list.ports) {
    out.Line("  " + Pad(p.name, 6) + Pad(p.path, 28) + (p.in_use ? "in use" : "free"));
    Json j = Json::MakeObject();
    j.Set("number", int64_t{p.number});
    j.Set("name", p.name);
    j.Set("path", p.path);
    j.Set("in_use", p.in_use);
    ports.Push(std::move(j));
  }
  out.Set("ports", std::move(ports));
  if (list.default_port) {
    const std::string& stored = *list.default_port;
    out.Line("default port is now COM" + stored + " (used by a command without --port, --device or --sim)");
    // A stored value that parses as an integer becomes a JSON number, "3" giving 3; anything else
    // stays a string, so readers of the JSON must accept both.
    out.Set("default_port", ParseInteger(stored) ? Json(*ParseInteger(stored)) : Json(stored));
  }
}

void AddNetworkPorts(const PortList& list, Output& out) {
  Json network = Json::MakeArray();
  // An empty list prints no heading, yet "network" is still set below, as an empty array.
  if (!list.network.empty()) {
    out.Line("");
    out.Line(list.scanned ? "Network ports (each probe connects, up to the connection time-out, 5 s by default):"
                          : "Network ports (not probed; --scan connects to each):");
  }
  for (const NetworkPortState& m : list.network) {
    out.Line("  " + Pad("COM" + std::to_string(m.number), 6) + Pad(m.url, 28) + m.state);
    Json j = Json::MakeObject();
    j.Set("number", int64_t{m.number});
    j.Set("url", m.url);
    j.Set("state", m.state);
    network.Push(std::move(j));
  }
  out.Set("network", std::move(network));
}

void AddUnmapped(const PortList& list, Output& out) {
  Json unmapped = Json::MakeArray();
  out.Line("");
  out.Line("Serial devices that no port number maps to:");
  for (const Suggestion& s : list.unmapped) {
    const SerialDevice& d = s.device;
    std::string usb;
    // Without a vendor id the whole USB description stays empty, even if other fields are filled.
    // With ids 1a2b and 3c4d, no manufacturer, product "Adapter" and serial 77 it reads "1a2b:3c4d
    // Adapter, serial 77".
    if (!d.vendor_id.empty()) {
      usb = d.vendor_id + ":" + d.product_id;
      for (const std::string* t : {&d.manufacturer, &d.product}) usb += t->empty() ? "" : " " + *t;
      if (!d.serial.empty()) usb += ", serial " + d.serial;
    }
    out.Line("  " + Pad(d.path, 16) + usb);
    // The text hint appears only when there is a mapping to suggest; the JSON carries "map" either
    // way, empty if there is none.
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
  if (list.unmapped.empty()) out.Line("  none");
  out.Set("unmapped", std::move(unmapped));
}

}  // namespace

void RunPorts(const CommandLine& line, Output& out) {
  const PortList list = ListPorts(line.args.Has("scan"));
  AddPorts(list, out);
  AddNetworkPorts(list, out);
  // Without a scan the "unmapped" key is absent, which differs from the empty array of a scan that
  // found nothing.
  if (list.scanned) AddUnmapped(list, out);
}

}  // namespace brevlink::cli
