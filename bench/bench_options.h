// Command line of brevlink-bench: which runs, at which rates, how much data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brevlink::bench {

struct Options {
  bool upload = true;
  bool download = true;
  bool latency = true;
  bool scale = true;
  bool network = true;  // through ser2net, when installed
  std::vector<uint32_t> rates = {115200, 921600};
  std::vector<bool> late = {true, false};
  size_t bytes = 64 * 1024;  // per transfer
  int repeats = 50;          // per command in the latency run
  std::vector<int> devices = {1, 16, 32, 64};
  std::vector<uint32_t> scale_rates = {115200, 921600};
  size_t scale_bytes = 64 * 1024;  // per device
  bool table = true;
  bool json = true;
  bool trace = false;  // every port call with its time, on stderr
};

// Parses argv; on a bad argument or --help prints the usage on stderr (or
// stdout for --help) and sets `exit_code` (2 for a bad argument, 0 for help).
// Returns false when the program should stop.
bool ParseOptions(int argc, char** argv, Options& out, int& exit_code);

}  // namespace brevlink::bench
