// The COM ports Windows knows: the registry's serial-device map, which every
// serial driver (built-in UARTs, USB adapters, modems) fills while its device
// is present, one value per port whose data is the port's name.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "link/serial_scan.h"
#include "serial/win32_text.h"

namespace brevlink {

namespace {

// "COM7" for "COM7", "com7", "\\.\COM7" and "\\?\COM7"; other names as they are.
std::string ComName(std::string path) {
  for (const char* prefix : {"\\\\.\\", "\\\\?\\"})
    if (path.rfind(prefix, 0) == 0) path = path.substr(4);
  std::string upper = path;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper.rfind("COM", 0) == 0 ? upper : path;
}

long Number(const std::string& com) {
  try {
    return com.size() > 3 ? std::stol(com.substr(3)) : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace

const char* const kSetVariable = "set ";

bool DeviceExists(const std::string& path) {
  if (path.empty()) return false;
  const std::string name = ComName(path);
  for (const SerialDevice& d : ScanSerialDevices())
    if (d.name == name) return true;
  return false;
}

std::string ResolvedDevice(const std::string& path) { return ComName(path); }

std::vector<SerialDevice> ScanSerialDevices(const std::string&, const std::string&) {
  std::vector<SerialDevice> out;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD name_len = sizeof name / sizeof name[0];
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS rc =
        ::RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size / sizeof(wchar_t)] = L'\0';
    SerialDevice d;
    d.name = ComName(Utf8FromWide(data));
    d.path = d.name;
    d.product = Utf8FromWide(std::wstring(name, name_len));  // the driver's device, "\Device\Serial0"
    out.push_back(std::move(d));
  }
  ::RegCloseKey(key);
  std::sort(out.begin(), out.end(),
            [](const SerialDevice& a, const SerialDevice& b) { return Number(a.name) < Number(b.name); });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const SerialDevice& a, const SerialDevice& b) { return a.name == b.name; }),
            out.end());
  return out;
}

}  // namespace brevlink
