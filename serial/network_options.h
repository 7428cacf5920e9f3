// How a network port connects: time-outs and TCP keep-alive, from section
// "Network" of the settings store (docs/ports.md), with defaults that suit a
// local network.
#pragma once

#include <cstdint>

namespace brevlink {

inline constexpr const char* kNetworkSection = "Network";

struct NetworkOptions {
  // "ConnectTimeout": milliseconds for name lookup aside, the whole connect.
  int64_t connect_timeout_ms = 5000;
  // "ReplyTimeout": milliseconds the server has to answer the telnet
  // negotiation and to confirm each setting.
  int64_t reply_timeout_ms = 2000;
  // "KeepAlive": seconds of silence before TCP probes the peer (0: no
  // probes). A peer that answers none of 3 probes, 2 s apart, is gone; data
  // unacknowledged for as long is given up too.
  int32_t keepalive_s = 10;
  static constexpr int32_t kKeepAliveInterval = 2;
  static constexpr int32_t kKeepAliveProbes = 3;

  // The stored values; a key that is absent or not a number keeps its
  // default. A store that cannot be read fails like the port map does.
  static NetworkOptions Load();
};

}  // namespace brevlink
