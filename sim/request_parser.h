// The device's receiver: turns the byte stream of the line into whole request
// frames and reception errors. Incremental: feed bytes with the time they
// arrived, and ask Expire() at the deadline it names so that a frame left
// half-sent times out even when nothing more arrives.
//
// It checks only what a UART-level receiver can: the start byte, the length
// taken from byte 2, the CRC (low byte, then high byte) and the stop byte, and
// the silence between two bytes of one frame. The meaning of the frame is the
// device model's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/device_model.h"
#include "sim/line.h"

namespace brevlink::sim {

struct RxEvent {
  enum class Kind { kFrame, kError };
  Kind kind = Kind::kFrame;
  Bytes bytes;            // the frame, or what had arrived of a refused one
  uint8_t uart_code = 0;  // kError: the UART error code
  int addressee = -1;     // byte 1 when it arrived, else -1
  Micros at = 0;          // arrival of the last byte, or the time-out
};

class RequestParser {
 public:
  // `gap_us`: the longest silence allowed between two bytes of a frame
  // (0 to 2^60). Any input is safe: times that run backwards count as no
  // time passing.
  RequestParser(int32_t crc_setting, Micros gap_us)
      : crc_initial_(CrcInitial(crc_setting)), gap_us_(gap_us < 0 ? 0 : std::min<Micros>(gap_us, Micros{1} << 60)) {}

  // One byte that arrived at `at` (times never decrease).
  void Feed(uint8_t byte, Micros at, std::vector<RxEvent>& out);
  // `n` bytes, each with its own time: the same as feeding them one by one.
  void Feed(const TimedByte* bytes, size_t n, std::vector<RxEvent>& out);
  // Times out the frame in progress when it has been silent too long by `now`.
  void Expire(Micros now, std::vector<RxEvent>& out);
  // When Expire() would time out the frame in progress, if one is.
  std::optional<Micros> Deadline() const;
  bool InFrame() const { return !buf_.empty(); }
  // When feeding `queued` (times never decreasing) would produce the next
  // event (a frame, a refusal, a time-out, the start of junk), if it would;
  // changes nothing. Lets a server sleep until then instead of waking to
  // learn a frame's length.
  std::optional<Micros> NextEvent(const TimedByte* queued, size_t n) const;
  // Bytes still to come before the frame in progress is complete, once its
  // length is known: the only moment that must be met to the microsecond.
  std::optional<size_t> BytesToFinish() const {
    if (expected_ == 0) return std::nullopt;
    return expected_ - buf_.size();
  }

 private:
  void Finish(std::vector<RxEvent>& out, Micros at);

  uint16_t crc_initial_;
  Micros gap_us_;
  Bytes buf_;
  size_t expected_ = 0;  // whole frame length once byte 2 is in
  Micros last_at_ = 0;
  bool in_junk_ = false;
};

}  // namespace brevlink::sim
