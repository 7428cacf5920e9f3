/*
 * Starts the simulators, maps port numbers to them and opens protocol objects on those numbers.
 * The constructor starts each simulator before it stores that simulator's slave path under the
 * number port(i) gives, and OpenOnFarm later opens the same number.
 */
#include "tests/support/device_farm.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "protocol/install_port.h"
#include "shell/globals.h"

namespace brevlink::test {

DeviceFarm::DeviceFarm(const std::vector<sim::SimulatorOptions>& devices) {
  env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini"));
  for (size_t i = 0; i < devices.size(); ++i) {
    sims_.push_back(std::make_unique<sim::PtySimulator>(devices[i]));
    sims_.back()->Start();
    env_.Set("BREVLINK_COM" + std::to_string(port(i)), sims_.back()->slave_path());
  }
}

DeviceFarm::~DeviceFarm() {
  for (auto& s : sims_) s->Stop();
}

void RunOnThreads(size_t n, size_t at_once, const std::function<void(size_t)>& work) {
  // When n is 0 too, the step stays 0, but the loop's condition is false at once.
  if (at_once == 0) at_once = n;
  for (size_t first = 0; first < n; first += at_once) {
    std::vector<std::thread> threads;
    for (size_t i = first; i < n && i < first + at_once; ++i) {
      threads.emplace_back([&work, i] {
        EnsureStarted();
        work(i);
      });
    }
    // The next batch waits for the slowest thread of this one.
    for (auto& t : threads) t.join();
  }
}

int64_t FastClock::NowMs() {
  using namespace std::chrono;
  // Dividing last keeps fractions of a millisecond: at factor 20, 1500 real microseconds read as
  // 30 ms, not 20.
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() * factor_ / 1000;
}

void FastClock::SleepMs(int64_t ms) {
  if (ms <= 0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / factor_));
}

FarmLink OpenOnFarm(DeviceFarm& farm, size_t i, ObjectRef host) {
  FarmLink link;
  link.proto = Protocole::Create();
  link.port = InstallPort<CountingPort>(link.proto);
  link.proto->Upgrade(std::move(host));
  link.port->LetComPort(farm.port(i));
  link.port->BaudRate(115200);
  link.opened = link.port->GetComPort() == farm.port(i);
  if (!link.opened) ADD_FAILURE() << "seed " << i << ": port did not open";
  return link;
}

}  // namespace brevlink::test
