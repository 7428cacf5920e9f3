// Device names that reach a serial port on another machine through a
// serial-to-network server: "rfc2217://HOST:PORT" (telnet with COM-port
// control) and "socket://HOST:PORT" (raw TCP, the line's settings are the
// server's). HOST is a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brevlink {

struct NetworkAddress {
  enum class Kind { Rfc2217, Raw };
  Kind kind = Kind::Rfc2217;
  std::string host;  // without the brackets of an IPv6 address
  uint16_t port = 0;

  // Whether `name` asks for a network port at all (by its scheme).
  static bool IsNetworkName(std::string_view name);
  // Parses a network name; a malformed one (no host, no port, a port outside
  // 1 to 65535, stray characters) fails with 8002, invalid port number.
  static NetworkAddress Parse(std::string_view name);
};

}  // namespace brevlink
