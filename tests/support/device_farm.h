// Several simulated devices at once, for runs on many threads: the farm is
// built on the test's main thread (simulators started, port numbers mapped
// in the environment, one settings file), and each worker thread then opens
// its own protocol object on its own port with RunOnThreads. No worker
// touches the environment.
//
// Also a clock for those workers that runs faster than the wall clock, so
// that the component's fixed pauses (500 ms before a write is sent again,
// 250 ms before a read) cost a fraction of their length, and a port that
// counts what the engine sends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/platform.h"
#include "sim/pty_simulator.h"
#include "tests/support/scoped_env.h"

namespace brevlink::test {

class DeviceFarm {
 public:
  explicit DeviceFarm(const std::vector<sim::SimulatorOptions>& devices);
  ~DeviceFarm();
  DeviceFarm(const DeviceFarm&) = delete;
  DeviceFarm& operator=(const DeviceFarm&) = delete;

  size_t size() const { return sims_.size(); }
  sim::PtySimulator& sim(size_t i) { return *sims_[i]; }
  int16_t port(size_t i) const { return static_cast<int16_t>(kFirstPort + i); }

  static constexpr int kFirstPort = 300;

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::vector<std::unique_ptr<sim::PtySimulator>> sims_;
};

// Runs work(i) for i in 0..n-1 on n threads, at most `at_once` of them at a
// time (0: all), and waits for all. Each thread has its own start-up.
void RunOnThreads(size_t n, size_t at_once, const std::function<void(size_t)>& work);

// The monotonic clock sped up `factor` times: NowMs() runs `factor` times
// faster and SleepMs(ms) blocks ms / factor. Waits on the port block in the
// kernel for their length in real milliseconds, which on this clock may
// count up to `factor` times as much.
class FastClock : public Platform {
 public:
  explicit FastClock(int factor) : factor_(factor) {}
  int64_t NowMs() override;
  void SleepMs(int64_t ms) override;
  int factor() const { return factor_; }

 private:
  int factor_;
};

// The serial link, counting the frames the engine sends.
class CountingPort : public ComPort {
 public:
  int32_t ComEnvoi(TB& tb, bool Flush = true) override {
    ++sent;
    return ComPort::ComEnvoi(tb, Flush);
  }
  int64_t sent = 0;
};

// A worker's protocol object, reporting to `host`, on a counting port opened
// on the farm's port i at 115200. When the port does not open, the test fails
// and `opened` is false.
struct FarmLink {
  std::shared_ptr<Protocole> proto;
  std::shared_ptr<CountingPort> port;
  bool opened = false;
};
FarmLink OpenOnFarm(DeviceFarm& farm, size_t i, ObjectRef host);

}  // namespace brevlink::test
