// End-to-end fixture: the simulated device on a pseudo-terminal, and a
// protocol object whose port number is mapped to it, with a recording host.
// Also the request builders the simulator's own tests use (frames made by the
// project's packet library, as the host makes them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/pty_simulator.h"
#include "tests/support/recording_host.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
class Protocole;
}

namespace brevlink::test {

// A frame of the plain form: the internal packet of these values and `data`.
sim::Bytes BuildFrame(uint8_t control, uint8_t location, int32_t address, uint8_t step, uint8_t length,
                      const sim::Bytes& data, uint8_t equipement = 0);
// A frame of the copy form.
sim::Bytes BuildCopyFrame(uint8_t control, uint8_t location1, int32_t address1, uint8_t step, int32_t length,
                          uint8_t location2, int32_t address2, uint8_t equipement = 0);
// The reference vectors of the wire format as (key, hex) pairs in file order:
// every "frame" string under "frames" and under "answers".
struct WireVectors {
  std::vector<std::string> frames;
  std::vector<std::string> answers;
  bool loaded = false;
};
WireVectors LoadWireVectors();

struct SimLinkOptions {
  uint32_t rate = 0;      // the simulator's line rate (0: unpaced)
  int32_t port_rate = 0;  // the port's BaudRate; 0: the same as `rate`, 115200 when unpaced
  uint8_t device_number = 0;
  sim::LineOptions line;      // rate above overrides line.rate
  sim::DeviceOptions device;  // device_number above overrides device.device_number
  struct Preload {
    uint8_t location;
    uint16_t address;
    sim::Bytes bytes;
  };
  std::vector<Preload> preload;
  bool open_port = true;  // LetComPort + BaudRate (needs the real serial control)
  // The device name the port maps to, given the simulator's path: a server
  // in front of the device (a network URL). Unset: the path itself.
  std::function<std::string(const std::string& sim_path)> route;
};

class SimLink {
 public:
  explicit SimLink(SimLinkOptions options = {});
  ~SimLink();
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  sim::PtySimulator& sim() { return *sim_; }
  Protocole& protocole() { return *protocole_; }
  std::shared_ptr<Protocole> protocole_ref() const { return protocole_; }
  RecordingHost& host() { return host_; }
  int16_t port() const { return port_; }
  // Status of opening the port (0 when it opened).
  int32_t open_status() const { return open_status_; }

  // Shortcuts to the device.
  sim::Bytes Peek(uint8_t location, uint16_t address, size_t n) const { return sim_->Peek(location, address, n); }
  void Poke(uint8_t location, uint16_t address, const sim::Bytes& b) { sim_->Poke(location, address, b); }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::unique_ptr<sim::PtySimulator> sim_;
  RecordingHost host_;
  std::shared_ptr<Protocole> protocole_;
  int16_t port_ = 0;
  int32_t open_status_ = 0;
};

}  // namespace brevlink::test
