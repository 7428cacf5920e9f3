// Waiting for a serial driver's output queue to empty when the system gives
// no wake-up for it: sleep for the queued bytes' line time, look again, and
// back off (up to 100 ms) while the queue does not shrink. Every look
// follows a sleep; none spins.
#pragma once

#include <cstdint>
#include <functional>

namespace brevlink {

// `queued` reads the queue's length; `rate` is the line's rate in baud. True
// when the queue emptied within `ms`.
bool WaitQueueDrained(const std::function<int32_t()>& queued, int32_t rate, int64_t ms);

}  // namespace brevlink
