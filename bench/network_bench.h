// brevlink-bench's runs through a real ser2net on the loopback address.
#pragma once

#include "bench/bench_options.h"

namespace brevlink::bench {

// Upload and download through ser2net (RFC 2217 and raw) side by side with
// the same transfer on a local pseudo-terminal, and many devices at once,
// each through its own ser2net connection; prints the figures and the
// targets. Returns whether every run moved its data intact (true, with a
// note, when ser2net is not installed).
bool NetworkRuns(const Options& o);

}  // namespace brevlink::bench
