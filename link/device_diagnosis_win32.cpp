// Why a COM port cannot be used, in the terms of Windows: the port names are
// DOS device names ("COM7"), and Device Manager is where a user looks.
#include <windows.h>

#include <cerrno>
#include <string>

#include "link/device_diagnosis.h"
#include "link/failure.h"
#include "serial/win32_text.h"

namespace brevlink {

namespace {

// "COM7" for "COM7", "\\.\COM7" and "\\?\COM7"; other names as they are.
std::string DosName(const std::string& path) {
  for (const char* prefix : {"\\\\.\\", "\\\\?\\"})
    if (path.rfind(prefix, 0) == 0) return path.substr(4);
  return path;
}

}  // namespace

std::string PermissionHint(const std::string& path, const DeviceOwner&) {
  return "Windows refuses this user access to " + Shown(path) +
         "; a port that belongs to another session or to a service is refused so";
}

DeviceDiagnosis Diagnose(const std::string& path, bool in_use) {
  if (UnknownScheme(path)) return {UnknownSchemeHint(path), EINVAL};
  const std::string name = DosName(path);
  wchar_t target[1024];
  if (::QueryDosDeviceW(WideFromUtf8(name).c_str(), target, sizeof target / sizeof target[0]) == 0 &&
      ::GetLastError() == ERROR_FILE_NOT_FOUND)
    return {"Device Manager shows no " + Shown(name) +
                ": is the adapter plugged in? 'brevlink ports --scan' lists the COM ports Windows knows",
            ENOENT};
  if (in_use) return {"another program holds " + Shown(name) + " (a terminal program, or another brevlink)", EBUSY};
  return {};
}

std::string DiagnoseDevice(const std::string& path, bool in_use) { return Diagnose(path, in_use).hint; }

}  // namespace brevlink
