// Why a serial device cannot be used, as a hint a person can act on.
#pragma once

#include <string>

namespace brevlink {

struct DeviceDiagnosis {
  std::string hint;      // empty when nothing is wrong with the device
  int system_error = 0;  // the cause as an errno: ENOENT, EACCES, ENOTTY, EBUSY, ...
};
// Why the serial device at `path` cannot be used: missing, permission, not a
// terminal, or held by another program (`in_use`, as the port test found it).
DeviceDiagnosis Diagnose(const std::string& path, bool in_use);
// The hint alone.
std::string DiagnoseDevice(const std::string& path, bool in_use);

// Whether `path` is written as a URL ("tcp://...", "rfc2217:/...") whose
// scheme is none of the ports brevlink knows (rfc2217://, socket://).
bool UnknownScheme(const std::string& path);
// What to tell a person who gave such a name: the scheme, and the known ones.
std::string UnknownSchemeHint(const std::string& path);

// Who owns a device, for the permission hint.
struct DeviceOwner {
  std::string user, group;
  unsigned mode = 0;  // st_mode
};
// A group is suggested only when it may read and write the device and is not
// root (joining root would not help, and nobody should); otherwise the hint
// says who owns the device and how a udev rule changes that.
std::string PermissionHint(const std::string& path, const DeviceOwner& owner);

}  // namespace brevlink
