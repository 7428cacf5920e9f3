/*
 * Serves reads from the front of rx_, which Receive fills, and keeps writes in outputs.
 */
#include "tests/support/fake_serial_control.h"

#include "shell/platform.h"

namespace brevlink::test {

void FakeSerialControl::PortOpen(bool open) {
  if (open) {
    ++open_calls;
    // A failing open is counted but leaves open_ as it was.
    if (fail_open) Raise(open_error);
  }
  open_ = open;
}

TB FakeSerialControl::Input() {
  size_t n = input_len_ == 0 ? rx_.size() : static_cast<size_t>(input_len_);
  // With InputLen 5 and 3 bytes queued, the result is empty and the 3 stay.
  if (n > rx_.size()) return TB(std::vector<uint8_t>{});
  TB r(std::vector<uint8_t>(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n)));
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

void FakeSerialControl::Output(const TB& bytes) { outputs.push_back(bytes); }

bool FakeSerialControl::WaitInput(int32_t count, int64_t ms) {
  if (static_cast<int32_t>(rx_.size()) >= count) return true;
  CurrentPlatform().SleepMs(ms);
  return static_cast<int32_t>(rx_.size()) >= count;
}

}  // namespace brevlink::test
