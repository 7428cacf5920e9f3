/*
 * Builds the device list in three passes: the tty class directory gives the names and, for USB
 * kinds, the ids found further up the device tree; the by-id directory then adds stable names; a
 * sort puts the result in a fixed order. Split decides both which names count and how they sort.
 * An attribute that cannot be read leaves its field empty and the device listed, except a ttyS
 * type.
 */
#include "link/serial_scan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <tuple>

namespace brevlink {

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened gives an empty string, so callers need no check of
// their own.
std::string ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// "ttyUSB12" -> {"ttyUSB", 12}; other names -> {"", -1}.
std::pair<std::string, long> Split(const std::string& name) {
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    const std::string pre = prefix;
    // Only digits may follow the prefix: "ttyUSB" alone and "ttyUSB1a" both fall through to -1.
    if (name.size() > pre.size() && name.compare(0, pre.size(), pre) == 0 &&
        std::all_of(name.begin() + static_cast<long>(pre.size()), name.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      return {pre, std::stol(name.substr(pre.size()))};
  }
  return {"", -1};
}

// The USB device above a tty: the nearest parent directory with idVendor.
void FillUsb(SerialDevice& d, const fs::path& tty_dir, const fs::path& sysfs) {
  std::error_code ec;
  // Resolves the `device` link first, so that parent_path climbs the real device tree and not the
  // class directory.
  fs::path p = fs::canonical(tty_dir / "device", ec);
  if (ec) return;
  const fs::path root = fs::weakly_canonical(sysfs, ec);
  // Climbs at most eight directories and stops at the sysfs root, so a tty without a USB parent
  // keeps its ids empty.
  for (int depth = 0; depth < 8 && !p.empty() && p != root && p != p.root_path(); ++depth, p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec)) {
      d.vendor_id = ReadLine(p / "idVendor");
      d.product_id = ReadLine(p / "idProduct");
      d.manufacturer = ReadLine(p / "manufacturer");
      d.product = ReadLine(p / "product");
      d.serial = ReadLine(p / "serial");
      return;
    }
  }
}

}  // namespace

const char* const kSetVariable = "export ";

bool DeviceExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

std::string ResolvedDevice(const std::string& path) {
  std::error_code ec;
  auto p = fs::canonical(path, ec);
  // A path that does not resolve comes back as given, so it can still be compared.
  return ec ? path : p.string();
}

std::vector<SerialDevice> ScanSerialDevices(const std::string& sysfs, const std::string& dev) {
  std::vector<SerialDevice> out;
  std::error_code ec;
  const fs::path tty_class = fs::path(sysfs) / "class" / "tty";
  for (const auto& entry : fs::directory_iterator(tty_class, ec)) {
    const std::string name = entry.path().filename().string();
    const auto [kind, number] = Split(name);
    if (kind.empty()) continue;
    if (kind == "ttyS") {
      // The kernel lists every possible 8250 port; type 0 means no UART.
      const std::string type = ReadLine(entry.path() / "type");
      if (type.empty() || type == "0") continue;
    }
    SerialDevice d;
    d.name = name;
    d.path = (fs::path(dev) / name).string();
    if (kind != "ttyS") FillUsb(d, entry.path(), sysfs);
    out.push_back(std::move(d));
  }
  // Stable names for adapters, when udev made them.
  for (const auto& link : fs::directory_iterator(fs::path(dev) / "serial" / "by-id", ec)) {
    std::error_code lec;
    const fs::path target = fs::canonical(link.path(), lec);
    if (lec) continue;
    // Matches on the file name of the link's target; when several links lead to one device, the
    // first one met is kept.
    for (auto& d : out)
      if (target.filename() == d.name && d.by_id.empty()) d.by_id = link.path().string();
  }
  // Orders by prefix, then by number, so ttyUSB2 comes before ttyUSB10, which plain text order
  // would reverse.
  std::sort(out.begin(), out.end(), [](const SerialDevice& a, const SerialDevice& b) {
    auto ka = Split(a.name), kb = Split(b.name);
    return std::tie(ka.first, ka.second) < std::tie(kb.first, kb.second);
  });
  return out;
}

}  // namespace brevlink
