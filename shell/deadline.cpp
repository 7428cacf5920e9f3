/*
 * Only the end moment is stored; each question reads the platform clock again.
 */
#include "shell/deadline.h"

#include <algorithm>

#include "shell/platform.h"

namespace brevlink {

Deadline::Deadline(int64_t length_ms) : end_ms_(Now() + length_ms) {}

Deadline Deadline::From(int64_t start_ms, int64_t length_ms) { return Deadline(At{start_ms + length_ms}); }

int64_t Deadline::Now() { return CurrentPlatform().NowMs(); }

int64_t Deadline::Left() const {
  const int64_t now = Now();
  return end_ms_ <= now ? 0 : end_ms_ - now;
}

bool Deadline::Passed() const { return Now() >= end_ms_; }

int64_t Deadline::Slice(bool with_events) const {
  // With an event pump, 50 ms left gives 20 and 7 gives 7; a deadline already passed gives 1, not
  // 0.
  const int64_t left = std::max<int64_t>(Left(), 1);
  return with_events && HasEventPump() ? std::min(left, kEventSliceMs) : left;
}

}  // namespace brevlink
