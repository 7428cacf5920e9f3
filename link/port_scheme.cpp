// Port names written as URLs, on every platform.
#include <cctype>
#include <string>

#include "link/device_diagnosis.h"
#include "link/failure.h"

namespace brevlink {

bool UnknownScheme(const std::string& path) {
  // "name:" then a slash, as a URL starts; a device path starts with one, and
  // a one-letter name is a drive ("C:/...").
  const size_t colon = path.find(':');
  if (colon == std::string::npos || colon < 2 || colon + 1 >= path.size() || path[colon + 1] != '/') return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = path[i];
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok || (i == 0 && !std::isalpha(static_cast<unsigned char>(c)))) return false;
  }
  return path.rfind("rfc2217://", 0) != 0 && path.rfind("socket://", 0) != 0;
}

std::string UnknownSchemeHint(const std::string& path) {
  const size_t colon = path.find(':');
  std::string scheme(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(colon) + 1);
  for (size_t i = colon + 1; i < path.size() && path[i] == '/'; ++i) scheme += '/';
  return Shown(path) + " starts with '" + scheme +
         "', a scheme brevlink does not know: the known ones are "
         "rfc2217://HOST:PORT (telnet with port "
         "control) and socket://HOST:PORT (raw TCP); anything else is a device "
         "path";
}

}  // namespace brevlink
