/*
 * Supplies time, sleep and the host's event pump from a per-thread record, so installing a
 * platform or a pump on one thread leaves the others alone. With no platform installed, the
 * record's own SystemPlatform answers.
 */
#include "shell/platform.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace brevlink {

int64_t SystemPlatform::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemPlatform::SleepMs(int64_t ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500,000,000 ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  // An interrupted nanosleep writes the time left back into ts, so the next round sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void FakePlatform::SleepMs(int64_t ms) {
  if (ms < 0) ms = 0;
  now_ += ms;
  slept_ += ms;
  // Runs after both counters have moved, so the callback sees the new time.
  if (on_sleep) on_sleep(now_);
}

namespace {
struct ThreadPlatform {
  std::shared_ptr<Platform> installed;
  SystemPlatform system;
  std::function<void()> pump;
};
ThreadPlatform& Tls() {
  thread_local ThreadPlatform t;
  return t;
}
}  // namespace

Platform& CurrentPlatform() {
  auto& t = Tls();
  return t.installed ? *t.installed : static_cast<Platform&>(t.system);
}

void InstallPlatform(std::shared_ptr<Platform> p) { Tls().installed = std::move(p); }

void SetEventPump(std::function<void()> pump) { Tls().pump = std::move(pump); }

bool HasEventPump() { return static_cast<bool>(Tls().pump); }

void ProcessPendingEvents() {
  auto& t = Tls();
  if (t.pump) t.pump();
}

ScopedPlatform::ScopedPlatform(std::shared_ptr<Platform> p) { InstallPlatform(std::move(p)); }
ScopedPlatform::~ScopedPlatform() { InstallPlatform(nullptr); }

}  // namespace brevlink
