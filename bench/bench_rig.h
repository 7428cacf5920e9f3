// One simulated device on its own pseudo-terminal and one protocol object
// talking to it, plus the measurements the runs take on them.
//
// The device side is made on the main thread, before any host thread starts:
// it maps its port number in the environment, which the host side reads when
// it opens the port. The host side belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/termios_serial_control.h"
#include "sim/pty_simulator.h"

namespace brevlink {
class Protocole;
class HostObject;
class Platform;
}  // namespace brevlink

namespace brevlink::bench {

inline constexpr uint8_t kLocation = 1;  // plain memory on the simulated device

class SimDevice {
 public:
  SimDevice(int16_t port, uint32_t rate);
  // With line faults and other simulator options; the rate is options.line.rate.
  SimDevice(int16_t port, const sim::SimulatorOptions& options);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  sim::PtySimulator& sim() { return *sim_; }
  int16_t port() const { return port_; }
  uint32_t rate() const { return rate_; }

 private:
  std::unique_ptr<sim::PtySimulator> sim_;
  int16_t port_;
  uint32_t rate_;
};

class Host {
 public:
  // Opens the device's port at `rate` on the calling thread.
  Host(const SimDevice& device, bool late, bool trace);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Protocole& p() { return *protocole_; }
  bool opened() const { return opened_; }
  // What the port's serial control asked of the kernel so far.
  SerialCalls calls() const;
  // Sleeps of the thread's platform (the component's fixed pauses and line
  // waits) since the host was made.
  uint64_t sleeps() const;
  // Failures the component reported to the host so far, and the last number.
  int reports() const { return reports_; }
  int32_t last_report() const { return last_report_; }

 private:
  std::shared_ptr<HostObject> host_;
  std::shared_ptr<HostObject> error_;
  std::shared_ptr<Protocole> protocole_;
  std::shared_ptr<Platform> platform_;
  bool opened_ = false;
  int reports_ = 0;
  int32_t last_report_ = 0;
};

// CPU time (user + system) of the calling thread, in milliseconds.
double ThreadCpuMs();
// The same for the whole process (every host thread and every simulator).
double ProcessCpuMs();
// Seconds on the monotonic clock.
double NowSeconds();

std::vector<uint8_t> TestData(size_t n, uint32_t seed);

// The host thread's system calls over a transfer, per frame the device took.
struct CallCounts {
  size_t frames = 0;           // frames the device received
  SerialCalls serial;          // the serial control's
  uint64_t sleeps = 0;         // the platform's
  uint64_t kernel_rw = -1ULL;  // read- and write-type calls from /proc/thread-self/io; -1 when unknown
  double PerFrame(uint64_t n) const { return frames == 0 ? 0.0 / 0.0 : static_cast<double>(n) / frames; }
  uint64_t Syscalls() const { return serial.Total() + sleeps; }
};

struct TransferResult {
  int32_t status = 0;
  bool ok = false;  // status 0, no report, and the bytes arrived intact
  double seconds = 0;
  double cpu_ms = 0;          // the host thread's
  double process_cpu_ms = 0;  // the whole process's over the same time
  double start = 0;           // NowSeconds() at the start and the end
  double end = 0;
  CallCounts calls;
};

// PC to device: `data` to kLocation from address 0.
TransferResult Upload(Host& host, SimDevice& device, const std::vector<uint8_t>& data);
// Device to PC: `data` is preloaded at kLocation from address 0 and read back.
TransferResult Download(Host& host, SimDevice& device, const std::vector<uint8_t>& data);

// Uploads on many devices at once, each from a host thread of its own with
// `bytes` of TestData(bytes, seed + its index). Every port is open before any
// upload starts, and stays open until the last one has ended.
struct UploadsAtOnce {
  std::vector<TransferResult> results;
  // One flag per device: not vector<bool>, whose elements share words.
  std::vector<char> opened;
  // The whole process's CPU from when every port is open to the last upload's end.
  double process_cpu_ms = 0;
};
UploadsAtOnce UploadAtOnce(const std::vector<std::unique_ptr<SimDevice>>& devices, size_t bytes, uint32_t seed,
                           bool trace);

}  // namespace brevlink::bench
