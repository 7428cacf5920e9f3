// A moment on the thread's monotonic clock (CurrentPlatform().NowMs()) by
// which a wait has to end. Every wait loop keeps its time with one: it asks
// what is left before each wait, so a wake-up that came early, late or for
// nothing (EINTR, the host's events) never stretches the limit.
#pragma once

#include <cstdint>

namespace brevlink {

// Longest block on the port between two turns of the host's events, when the
// host has an event pump; without one a wait blocks until its bytes or its
// limit.
inline constexpr int64_t kEventSliceMs = 20;

class Deadline {
 public:
  // `length_ms` from now; 0 or less has passed already.
  explicit Deadline(int64_t length_ms);
  // `length_ms` from `start_ms`, a moment on the same clock (a frame's
  // departure).
  static Deadline From(int64_t start_ms, int64_t length_ms);
  // The clock the deadlines run on, in milliseconds.
  static int64_t Now();

  // Milliseconds until the deadline, 0 once it has passed.
  int64_t Left() const;
  bool Passed() const;
  // How long the next wait may block: what is left, but at least 1 ms (a
  // wait that starts as the time runs out still looks once), and no more
  // than kEventSliceMs when `with_events` and the host has an event pump, so
  // that the pump runs between the waits.
  int64_t Slice(bool with_events = true) const;
  // The moment itself.
  int64_t end() const { return end_ms_; }

 private:
  struct At {
    int64_t ms;
  };
  explicit Deadline(At at) : end_ms_(at.ms) {}
  int64_t end_ms_;
};

}  // namespace brevlink
