// The line between the host and the simulated device: pacing at the line rate
// and seeded fault injection, each direction on its own. No I/O: it stamps
// every byte with the time it arrives (towards the device) or may leave
// (towards the host), so that the server can block until exactly then.
#pragma once

#include <cstdint>
#include <deque>

#include "sim/device_model.h"

namespace brevlink::sim {

struct DirectionFaults {
  double corrupt = 0;      // per byte: one bit flipped
  double drop = 0;         // per byte: lost
  double noise = 0;        // per byte: a random byte inserted before it
  double noise_between = 0;  // per answer (towards the host) or per read of the
                             // host's bytes off the terminal (towards the device):
                             // 1 to 4 random bytes before it
  Micros delay_us = 0;     // towards the host: each answer leaves this much later;
                           // towards the device: each byte arrives this much later
  int silent_after = -1;   // after this many frames the direction carries nothing (-1: never)
  int hangup_after = -1;   // after this many frames the line hangs up (-1: never)
};

struct LineOptions {
  uint32_t rate = 115200;  // characters of 10 bits; 0: unpaced
  Micros turnaround_us = 200;
  Micros gap_us = -1;      // silence that times out a frame; -1: 50 characters (50 ms unpaced)
  uint64_t seed = 1;
  DirectionFaults to_device;
  DirectionFaults to_host;
};

struct TimedByte {
  uint8_t byte;
  Micros at;
};

// A small reproducible generator (splitmix64), the same on every platform.
class FaultRng {
 public:
  explicit FaultRng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  bool Chance(double p) { return p > 0 && static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }

 private:
  uint64_t state_;
};

class Line {
 public:
  explicit Line(const LineOptions& options);

  Micros CharUs() const { return char_us_; }
  Micros GapUs() const { return gap_us_; }
  const LineOptions& options() const { return options_; }

  // Bytes read from the host at `now`: faults applied, each stamped with its
  // arrival at line speed, appended to `out`.
  void Receive(const uint8_t* p, size_t n, Micros now, std::deque<TimedByte>& out);
  // An answer ready at `ready`: scripted and random faults applied, each byte
  // stamped with the time its last bit has left. Empty when the direction has
  // gone silent.
  std::deque<TimedByte> Send(Bytes answer, Micros ready);

  // The next `n` answers carry a bad CRC.
  void CorruptNextCrcs(int n) { bad_crcs_ += n; }

 private:
  void Fault(const DirectionFaults& f, FaultRng& rng, uint8_t byte, Micros* t, std::deque<TimedByte>& out);
  // The random bytes of noise_between, when they come.
  void Burst(const DirectionFaults& f, FaultRng& rng, Micros* t, std::deque<TimedByte>& out);

  LineOptions options_;
  Micros char_us_;
  Micros gap_us_;
  FaultRng rx_rng_;
  FaultRng tx_rng_;
  Micros rx_last_ = 0;
  Micros tx_last_ = 0;
  int answers_ = 0;
  int bad_crcs_ = 0;
};

}  // namespace brevlink::sim
