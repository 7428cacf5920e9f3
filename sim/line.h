// The line between the host and the simulated device: pacing at the line rate
// and seeded fault injection, each direction on its own. No I/O: it stamps
// every byte with the time it arrives (towards the device) or may leave
// (towards the host), so that the server can block until exactly then.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device_model.h"

namespace brevlink::sim {

struct DirectionFaults {
  double corrupt = 0;        // per byte: one bit flipped
  double drop = 0;           // per byte: lost
  double noise = 0;          // per byte: a random byte inserted before it
  double noise_between = 0;  // per answer (towards the host) or per read of the
                             // host's bytes off the terminal (towards the device):
                             // 1 to 4 random bytes before it
  // Towards the host only, per answer: the line carries it twice, back to
  // back (a repeater that sent a frame again).
  double repeat = 0;
  // Towards the host only, per data answer (not an acknowledgement): another
  // device's answer to the same request comes first, with its own device
  // number and other data (a second device on the line answering too).
  double foreign = 0;
  Micros delay_us = 0;    // towards the host: each answer leaves this much later;
                          // towards the device: each byte arrives this much later
  int silent_after = -1;  // after this many frames the direction carries nothing (-1: never)
  int hangup_after = -1;  // after this many frames the line hangs up (-1: never)
};

struct LineOptions {
  uint32_t rate = 115200;                    // characters of 10 bits; 0: unpaced
  int32_t crc_setting = kDefaultCrcSetting;  // for the answers the line makes up (a foreign one)
  Micros turnaround_us = 200;
  Micros gap_us = -1;  // silence that times out a frame; -1: 50 characters (50 ms unpaced)
  uint64_t seed = 1;
  DirectionFaults to_device;
  DirectionFaults to_host;
};

struct TimedByte {
  uint8_t byte;
  Micros at;
};
using TimedBytes = std::vector<TimedByte>;

// When each character of one direction has been carried. Characters sent
// back to back form a run that is timed from its start, so a character time
// of a fraction of a microsecond (10.85 us at 921600) adds up exactly over a
// transfer instead of being rounded once per character; each stamp is only
// rounded up to the microsecond it falls in.
class CharClock {
 public:
  explicit CharClock(uint32_t rate) : rate_(rate) {}
  // The end of the next character, which starts no sooner than `earliest`
  // nor before the previous one has been carried.
  Micros Next(Micros earliest);
  // The ends of `n` characters sent back to back from `earliest`, the same
  // as `n` calls of Next(earliest), with one division for the whole run.
  template <typename Stamp>
  void Run(Micros earliest, size_t n, Stamp stamp);
  // Microseconds that `chars` characters take, rounded up (0 when unpaced).
  static Micros Span(uint32_t rate, uint64_t chars);

 private:
  uint32_t rate_;  // characters of 10 bits a second; 0: no time per character
  Micros run_start_ = 0;
  uint64_t run_chars_ = 0;
  Micros end_ = 0;  // the end of the last character, as stamped
};

template <typename Stamp>
void CharClock::Run(Micros earliest, size_t n, Stamp stamp) {
  if (n == 0) return;
  if (rate_ == 0) {
    end_ = end_ > earliest ? end_ : earliest;
    for (size_t i = 0; i < n; ++i) stamp(i, end_);
    return;
  }
  if (earliest >= end_) {
    run_start_ = earliest;
    run_chars_ = 0;
  }
  // The run's k-th end is run_start_ + ceil(k * 1e7 / rate): the numerator
  // grows by 1e7 a character, so quotient and remainder grow by fixed steps.
  constexpr uint64_t kTenBits = 10'000'000;
  const uint64_t step_q = kTenBits / rate_;
  const uint64_t step_r = kTenBits % rate_;
  const uint64_t first = (run_chars_ + 1) * kTenBits + rate_ - 1;
  uint64_t q = first / rate_;
  uint64_t r = first % rate_;
  for (size_t i = 0;;) {
    stamp(i, run_start_ + static_cast<Micros>(q));
    if (++i == n) break;
    q += step_q;
    r += step_r;
    if (r >= rate_) {
      ++q;
      r -= rate_;
    }
  }
  end_ = run_start_ + static_cast<Micros>(q);
  run_chars_ += n;
  // As Next() does, `rate_` characters at a time: exactly ten seconds each.
  const uint64_t whole = (run_chars_ - 1) / rate_;
  run_start_ += static_cast<Micros>(whole * kTenBits);
  run_chars_ -= whole * rate_;
}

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

  Micros GapUs() const { return gap_us_; }
  const LineOptions& options() const { return options_; }

  // Bytes read from the host at `now`: faults applied, each stamped with its
  // arrival at line speed, appended to `out`.
  void Receive(const uint8_t* p, size_t n, Micros now, TimedBytes& out);
  // An answer ready at `ready`: scripted and random faults applied, each byte
  // stamped with the time its last bit has left. Empty when the direction has
  // gone silent.
  TimedBytes Send(Bytes answer, Micros ready);

  // The next `n` answers carry a bad CRC.
  void CorruptNextCrcs(int n) { bad_crcs_ += n; }
  // The next `n` answers go out twice; the next `n` data answers are
  // preceded by another device's.
  void RepeatNextAnswers(int n) { repeats_ += n; }
  void ForeignBeforeNextDataAnswers(int n) { foreigns_ += n; }

 private:
  // Each byte that goes on the line starts no sooner than `earliest`.
  static void Fault(const DirectionFaults& f, FaultRng& rng, CharClock& clock, Micros earliest, uint8_t byte,
                    TimedBytes& out);
  // The random bytes of noise_between, when they come.
  static void Burst(const DirectionFaults& f, FaultRng& rng, CharClock& clock, Micros earliest, TimedBytes& out);
  // `answer` as another device would send it: the next device number, the
  // data bytes inverted, the CRC made anew.
  Bytes Foreign(const Bytes& answer) const;

  LineOptions options_;
  Micros gap_us_;
  FaultRng rx_rng_;
  FaultRng tx_rng_;
  CharClock rx_clock_;
  CharClock tx_clock_;
  int answers_ = 0;
  int bad_crcs_ = 0;
  int repeats_ = 0;
  int foreigns_ = 0;
};

}  // namespace brevlink::sim
