// The platform seam of one thread: its monotonic clock, its sleep, and the
// host's event pump ("let the host process its pending events"). Each thread
// has its own; a host may install an event pump to keep its UI alive, and tests
// install a fake clock so that waits are exact and instant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace brevlink {

class Platform {
 public:
  virtual ~Platform() = default;
  // Milliseconds on a monotonic clock.
  virtual int64_t NowMs() = 0;
  // Blocks the thread for `ms` milliseconds (0 or less: returns at once).
  virtual void SleepMs(int64_t ms) = 0;
};

// The real clock: steady_clock, nanosleep.
class SystemPlatform : public Platform {
 public:
  int64_t NowMs() override;
  void SleepMs(int64_t ms) override;
};

// A fake clock for tests: SleepMs advances time instantly. `on_sleep`, when
// set, runs after each advance (a scripted peer can deliver bytes then).
class FakePlatform : public Platform {
 public:
  int64_t NowMs() override { return now_; }
  void SleepMs(int64_t ms) override;
  void Advance(int64_t ms) { SleepMs(ms); }
  int64_t total_slept() const { return slept_; }
  std::function<void(int64_t now)> on_sleep;

 private:
  int64_t now_ = 1'000'000;
  int64_t slept_ = 0;
};

// The current thread's platform (SystemPlatform unless one is installed).
Platform& CurrentPlatform();
// Installs `p` for the current thread; null restores the system platform.
void InstallPlatform(std::shared_ptr<Platform> p);

// The current thread's event pump; none installed means nothing happens.
void SetEventPump(std::function<void()> pump);
void ProcessPendingEvents();
// Whether the host installed an event pump: without one, a wait has no reason
// to wake before its bytes or its limit.
bool HasEventPump();

// Installs a platform for the lifetime of a scope (tests).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(std::shared_ptr<Platform> p);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

}  // namespace brevlink
