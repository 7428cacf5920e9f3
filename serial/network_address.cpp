/*
 * Recognises network device names by their scheme and splits them into kind, host and port. Parse
 * strips the scheme and one trailing slash, then separates host from port by one of two routes,
 * bracketed or plain, which meet again at the shared host and port checks. Any failure raises the
 * invalid-port error with the full name and a reason.
 */
#include "serial/network_address.h"

#include <charconv>

#include "shell/runtime_error.h"

namespace brevlink {

namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kRawScheme = "socket://";

[[noreturn]] void Malformed(std::string_view name, std::string_view why) {
  Raise(kErrSerialInvalidPort, "bad network port \"" + std::string(name) + "\": " + std::string(why));
}

}  // namespace

// Looks at the prefix alone, in lower case; a name that passes can still fail in Parse.
bool NetworkAddress::IsNetworkName(std::string_view name) {
  return name.starts_with(kRfc2217Scheme) || name.starts_with(kRawScheme);
}

NetworkAddress NetworkAddress::Parse(std::string_view name) {
  NetworkAddress a;
  std::string_view rest;
  if (name.starts_with(kRfc2217Scheme)) {
    a.kind = Kind::Rfc2217;
    rest = name.substr(kRfc2217Scheme.size());
  } else if (name.starts_with(kRawScheme)) {
    a.kind = Kind::Raw;
    rest = name.substr(kRawScheme.size());
  } else {
    Malformed(name, "neither rfc2217:// nor socket://");
  }
  // A trailing slash is what people type after a URL; nothing may follow it.
  if (rest.ends_with('/')) rest.remove_suffix(1);

  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) Malformed(name, "no ] after the IPv6 address");
    host = rest.substr(1, close - 1);
    // In "[::1]:4000" the bracket closes at 4, the colon is at 5 and the port starts at 6. If
    // nothing follows the bracket, substr gives an empty view, not an exception.
    if (rest.substr(close + 1, 1) != ":") Malformed(name, "no :PORT after the host");
    port = rest.substr(close + 2);
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      Malformed(name, "not an IPv6 address in brackets");
  } else {
    // The last colon splits, so "::1:4000" leaves "::1" as host, which the check below refuses.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) Malformed(name, "no :PORT after the host");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // A bare IPv6 address would be ambiguous with its port.
    if (host.find(':') != std::string_view::npos) Malformed(name, "an IPv6 address goes in brackets");
    for (char c : host) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
      if (!ok) Malformed(name, "bad character in the host name");
    }
  }
  if (host.empty()) Malformed(name, "no host");
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // "70000" parses but is out of range; a number too big for unsigned is caught by `ec`.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535 ||
      port.front() == '+')
    Malformed(name, "the port is not a number from 1 to 65535");
  a.host = std::string(host);
  a.port = static_cast<uint16_t>(value);
  return a;
}

}  // namespace brevlink
