/*
 * Polls a caller-supplied queue length until it reads zero or the deadline passes, sleeping
 * between looks.
 */
#include "serial/drain_wait.h"

#include <algorithm>

#include "shell/deadline.h"
#include "shell/platform.h"

namespace brevlink {

bool WaitQueueDrained(const std::function<int32_t()>& queued, int32_t rate, int64_t ms) {
  const Deadline due(ms);
  int64_t pause = 0;
  int32_t last = -1;
  for (;;) {
    const int32_t now_queued = queued();
    if (now_queued == 0) return true;
    const int64_t left = due.Left();
    if (left == 0) return false;
    const int64_t need = std::max<int64_t>(1, int64_t{now_queued} * 10000 / std::max<int32_t>(rate, 1));
    // Ten bits per byte: 96 bytes at 9600 baud need 100 ms. If 10 bytes stall at 115200, the
    // pauses run 1, 2, 4 and on to 100.
    pause = (last >= 0 && now_queued >= last) ? std::min<int64_t>(std::max(pause * 2, need), 100) : need;
    last = now_queued;
    CurrentPlatform().SleepMs(std::min(pause, left));
  }
}

}  // namespace brevlink
