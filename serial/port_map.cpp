/*
 * Looks a port number up afresh on each call, where an empty override counts as unset and falls
 * through to the next source.
 */
#include "serial/port_map.h"

#include <cstdlib>

#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink {

std::string PortPath(int32_t n) {
  if (n <= 0) Raise(kErrSerialInvalidPort, "invalid port number " + std::to_string(n));
  const std::string name = "COM" + std::to_string(n);
  if (const char* env = std::getenv(("BREVLINK_" + name).c_str()); env && *env) return env;
  if (auto stored = SettingsStore::Get(kPortsSection, name); stored && !stored->empty()) return *stored;
#ifdef _WIN32
  return name;  // the Windows device itself
#else
  // Device numbers start at 0, so port 1 gives /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

}  // namespace brevlink
