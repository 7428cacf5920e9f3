// The floor under the host's CPU: a bare link on a pseudo-terminal with no
// protocol code at all, doing only what a chunk of a late-checked upload
// needs of the kernel (write the frame, wait, read the acknowledgement of the
// one before), against a bare partner that answers on an exactly paced line.
// What the host thread costs here is what any host costs on this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brevlink::bench {

inline constexpr size_t kFloorFrameBytes = 268;  // a write frame of 256 data bytes
inline constexpr size_t kFloorAckBytes = 16;     // its acknowledgement

struct FloorResult {
  bool ok = false;            // every acknowledgement came, none late by a second
  size_t chunks = 0;          // frames the partner answered
  double seconds = 0;         // from the first write to the last acknowledgement read
  double cpu_ms = 0;          // the host thread's, over the same time
  double process_cpu_ms = 0;  // the whole process's over the same time (one link only)
  double start = 0;           // NowSeconds() at the start and the end
  double end = 0;
  // The host thread's system calls.
  uint64_t writes = 0;
  uint64_t polls = 0;
  uint64_t reads = 0;        // that brought bytes
  uint64_t empty_reads = 0;  // that found nothing
};

// One bare link, `chunks` frames at `rate`; the calling thread is the host.
FloorResult BareLink(uint32_t rate, size_t chunks);

// `n` bare links at once, each host and each partner on a thread of its own.
// Every pair is open and every partner running before any host starts.
struct BareLinksAtOnce {
  std::vector<FloorResult> results;
  // The whole process's CPU from the common start to the last host's end.
  double process_cpu_ms = 0;
};
BareLinksAtOnce BareLinks(int n, uint32_t rate, size_t chunks);

}  // namespace brevlink::bench
