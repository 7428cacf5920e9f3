// The built-in simulator of --sim: a simulated device served on a
// pseudo-terminal on its own thread for the length of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brevlink::cli {

class SimLink {
 public:
  virtual ~SimLink() = default;
  // The terminal the host opens.
  virtual std::string path() const = 0;

  // Starts a device answering to `device_number`, its line paced at `baud`.
  // Fails with UsageError when this build has no simulator.
  static std::unique_ptr<SimLink> Start(int64_t baud, uint8_t device_number);
};

}  // namespace brevlink::cli
