/*
 * Replaces a serial port with a script played against the platform clock. Bytes wait in
 * `scheduled_`, keyed by arrival time, until Deliver moves those that are due into `input_`, where
 * the reading methods find them. ComEnvoi records each frame and turns the replies registered for
 * its number into scheduled arrivals. Of the port's methods, WaitForInput is the one that sleeps
 * on the clock. The rig joins such a port to a protocol object and a recording host.
 */
#include "tests/support/scripted_port.h"
#include "protocol/install_port.h"

#include <algorithm>

#include "protocol/packet_library.h"
#include "protocol/wire_format.h"
#include "tests/support/fake_serial_control.h"

namespace brevlink::test {

namespace {
// A private library, so that a test recording the thread's one sees only the
// engine's calls.
TB Build(TB internal, TB data) {
  ZrpPacketLibrary lib;
  return lib.CreatePacket(internal, data, 0).ToTB();
}
}  // namespace

TB AckFrame(uint8_t control, std::vector<uint8_t> report) {
  // Short reports are padded with zeros and longer ones cut to nine bytes, so the indexing below
  // stays in range.
  report.resize(9, 0);
  return Build(TB{control, report[0], report[1], report[2], report[3], report[4]},
               TB{report[5], report[6], report[7], report[8]});
}

// Reads ask for location 3 from 0x2000, step 1; a device's answer repeats
// those bytes of the request.
TB DataFrame(uint8_t control, const TB& data) {
  // The length field is one byte, so 256 data bytes give 256 & 0xFF = 0.
  return Build(TB{control, 3, 0x00, 0x20, 1, static_cast<uint8_t>(data.size() & 0xFF)}, data);
}

TB ReadFrameFor(uint8_t control, uint8_t length) { return Build(TB{control, 3, 0x00, 0x20, 1, length}, TB{1}); }

TB WriteFrameFor(uint8_t control) { return Build(TB{control, 1, 0x00, 0x10, 1, 4}, TB{1, 2, 3, 4}); }

TB BadCrc(TB frame) {
  frame[frame.Count() - 3] ^= 0xFF;
  return frame;
}

void ScriptedPort::ArriveAt(int64_t at, const TB& bytes) { scheduled_.emplace(at, bytes); }

void ScriptedPort::ArriveIn(int64_t delay_ms, const TB& bytes) {
  ArriveAt(CurrentPlatform().NowMs() + delay_ms, bytes);
}

void ScriptedPort::ReplyTo(int n, const TB& bytes, int64_t delay_ms) { replies_[n].emplace_back(delay_ms, bytes); }

void ScriptedPort::FailOn(std::string op, int32_t number, int after) { failures_[std::move(op)] = {number, after}; }

void ScriptedPort::MaybeFail(const std::string& op) {
  const int n = ++calls_[op];
  auto it = failures_.find(op);
  // Calls are counted per operation: with `after` = 2, the first two pass and the third and later
  // ones fail.
  if (it != failures_.end() && n > it->second.second) Raise(it->second.first);
}

void ScriptedPort::Deliver() {
  const int64_t now = CurrentPlatform().NowMs();
  while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
    const TB& b = scheduled_.begin()->second;
    input_.insert(input_.end(), b.begin(), b.end());
    scheduled_.erase(scheduled_.begin());
  }
}

int32_t ScriptedPort::Waiting() {
  Deliver();
  return static_cast<int32_t>(input_.size());
}

int32_t ScriptedPort::ComEnvoi(TB& tb, bool Flush) {
  if (Flush) {
    // Bytes already due must be moved first, or they would survive the flush and turn up later;
    // arrivals still in the future are kept.
    Deliver();
    input_.clear();
  }
  sent.push_back({tb, Flush, CurrentPlatform().NowMs()});
  const int n = static_cast<int>(sent.size());
  if (auto it = replies_.find(n); it != replies_.end()) {
    for (const auto& [delay, bytes] : it->second) ArriveIn(delay, bytes);
  }
  if (on_send) on_send(*this, tb, n);
  return 0;
}

int32_t ScriptedPort::InBufferCount() {
  MaybeFail("InBufferCount");
  return Waiting();
}

TB ScriptedPort::GetInput(int32_t Size) {
  MaybeFail("GetInput");
  Deliver();
  // Like the control: fewer bytes waiting than asked for gives nothing.
  const size_t n = Size == 0 ? input_.size() : static_cast<size_t>(Size);
  if (Size < 0 || n > input_.size()) return TB(std::vector<uint8_t>{});
  TB r(std::vector<uint8_t>(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n)));
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

void ScriptedPort::WaitMinForNChar(int32_t NChar) {
  MaybeFail("WaitMinForNChar");
  min_waits.push_back(NChar);
}

bool ScriptedPort::WaitForInput(int32_t count, int64_t ms) {
  MaybeFail("WaitForInput");
  Deliver();
  if (static_cast<int32_t>(input_.size()) >= count) return true;
  // The time at which `count` bytes will be readable, if they will.
  const int64_t now = CurrentPlatform().NowMs();
  // With 1 byte buffered, 2 due in 10 ms and 3 due in 30 ms, a wait for 4 counts 1, 3, 6 and
  // settles on 30. If `ms` is 50 it sleeps 30 and returns true; if `ms` is 20 it sleeps 20, has 3
  // bytes and returns false.
  size_t have = input_.size();
  int64_t ready = -1;
  for (const auto& [at, bytes] : scheduled_) {
    have += bytes.size();
    if (static_cast<int32_t>(have) >= count) {
      ready = at;
      break;
    }
  }
  const int64_t wait = (ready >= 0 && ready - now <= ms) ? ready - now : std::max<int64_t>(ms, 0);
  if (wait > 0) {
    CurrentPlatform().SleepMs(wait);
    waited_ms += wait;
  }
  Deliver();
  return static_cast<int32_t>(input_.size()) >= count;
}

ScriptedRig::ScriptedRig()
    : control(kSerialControlName, [] { return std::make_shared<FakeSerialControl>(); }),
      proto(Protocole::Create()),
      port(InstallPort<ScriptedPort>(proto)) {
  // `host` is declared after `proto` and `port`, so it is first usable here in the body, not in
  // their initializers.
  proto->Upgrade(host.host());
}

ScriptedRig::~ScriptedRig() {
  // Members are destroyed in reverse order, which would take `host` first; releasing these here
  // drops the rig's references while the host, registration and clock still exist.
  proto->Destroy();
  port.reset();
  proto.reset();
}

}  // namespace brevlink::test
