/*
 * Looks for the cause from the name inward: scheme, existence, file type, permission, terminal,
 * and last another program's hold. The order matters, since the first test that fails decides both
 * the hint and the errno. When none fails, the hint is empty and the error 0.
 */
#include "link/device_diagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/failure.h"

namespace brevlink {

std::string PermissionHint(const std::string& path, const DeviceOwner& owner) {
  // Both bits are needed: mode 0660 passes, 0640 does not, as joining that group would not allow
  // writing.
  const bool group_rw = (owner.mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (group_rw && !owner.group.empty() && owner.group != "root") {
    return "permission denied on " + Shown(path) + ": add your user to the " + owner.group +
           " group (sudo usermod -aG " + owner.group + " \"$USER\", then log in again)";
  }
  // The mask drops the file type bits of st_mode, so 020660 is shown as 0660.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(owner.mode & 07777));
  return "permission denied on " + Shown(path) + ", owned by " + (owner.user.empty() ? "?" : owner.user) + ":" +
         (owner.group.empty() ? "?" : owner.group) + " with mode " + mode +
         ", which no group of yours can change; give it a group you can join with a udev rule, for a USB "
         "adapter for example /etc/udev/rules.d/99-brevlink.rules: "
         "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", GROUP=\"dialout\", MODE=\"0660\"";
}

DeviceDiagnosis Diagnose(const std::string& path, bool in_use) {
  if (UnknownScheme(path)) return {UnknownSchemeHint(path), EINVAL};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // Saved at once, because building the hint may change errno.
    const int err = errno;
    if (err == ENOENT)
      return {
          Shown(path) + " does not exist: is the device plugged in? 'brevlink ports --scan' lists the serial devices",
          err};
    return {"cannot reach " + Shown(path) + ": " + std::strerror(err), err};
  }
  if (!S_ISCHR(st.st_mode)) return {Shown(path) + " is not a serial device", ENOTTY};
  if (access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    DeviceOwner owner;
    owner.mode = st.st_mode;
    // An id without an entry leaves the name empty, which PermissionHint shows as "?".
    if (const struct group* g = getgrgid(st.st_gid)) owner.group = g->gr_name;
    if (const struct passwd* u = getpwuid(st.st_uid)) owner.user = u->pw_name;
    return {PermissionHint(path, owner), EACCES};
  }
  // A character device that is no terminal (/dev/null) opens but is no line.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A failed open gives no verdict here; in_use below may still explain it.
  if (fd >= 0) {
    const bool tty = ::isatty(fd);
    ::close(fd);
    if (!tty) return {Shown(path) + " is not a serial device (not a terminal)", ENOTTY};
  }
  if (in_use) return {"another program holds " + Shown(path) + " (find it with: fuser -v " + Shown(path) + ")", EBUSY};
  return {};
}

std::string DiagnoseDevice(const std::string& path, bool in_use) { return Diagnose(path, in_use).hint; }

}  // namespace brevlink
