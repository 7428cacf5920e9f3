// A link double driven by a script, on the thread's fake clock: answers
// arrive at given times or a given delay after the n-th frame sent, every
// frame sent is recorded with its time, and waits for input advance the clock
// exactly to the arrival (or by their whole length when nothing comes).
// Creating one needs a serial control registered for its hidden form (the
// rig below registers the in-memory one).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/object_registry.h"
#include "shell/platform.h"
#include "tests/support/recording_host.h"

namespace brevlink::test {

// Frames of the wire format, CRC with the default setting.
// A 16-byte acknowledgement: byte 3 `control`, then report bytes 4.. from `report`.
TB AckFrame(uint8_t control, std::vector<uint8_t> report = {});
// An answer carrying `data` (1 to 256 bytes) with control byte `control`,
// bytes 4 to 8 as in the frames of ReadFrameFor.
TB DataFrame(uint8_t control, const TB& data);
// A read frame asking for `length` bytes (0 stands for 256).
TB ReadFrameFor(uint8_t control, uint8_t length);
// A write-type frame with control byte `control` and four data bytes.
TB WriteFrameFor(uint8_t control);
// `frame` with its CRC spoiled.
TB BadCrc(TB frame);

struct SentFrame {
  TB bytes;
  bool flush;
  int64_t at;  // the clock when it went out
};

class ScriptedPort : public ComPort {
 public:
  // `bytes` become readable at clock time `at`.
  void ArriveAt(int64_t at, const TB& bytes);
  // `bytes` become readable `delay_ms` from now.
  void ArriveIn(int64_t delay_ms, const TB& bytes);
  // `bytes` become readable `delay_ms` after the n-th send (1-based).
  void ReplyTo(int n, const TB& bytes, int64_t delay_ms = 0);
  // Runs after each send is recorded (n is 1-based); may schedule answers.
  std::function<void(ScriptedPort& port, const TB& frame, int n)> on_send;
  // The named operation ("InBufferCount", "GetInput", "WaitForInput",
  // "WaitMinForNChar") fails with `number` from its (after+1)-th call on.
  void FailOn(std::string op, int32_t number, int after = 0);

  std::vector<SentFrame> sent;
  std::vector<int32_t> min_waits;  // the counts handed to WaitMinForNChar
  int64_t waited_ms = 0;           // clock time spent inside WaitForInput
  int32_t Waiting();               // bytes readable now

  int32_t ComEnvoi(TB& tb, bool Flush = true) override;
  int32_t InBufferCount() override;
  TB GetInput(int32_t Size = 0) override;
  void WaitMinForNChar(int32_t NChar) override;
  bool WaitForInput(int32_t count, int64_t ms) override;

 private:
  void Deliver();
  void MaybeFail(const std::string& op);
  std::multimap<int64_t, TB> scheduled_;
  std::map<int, std::vector<std::pair<int64_t, TB>>> replies_;
  std::deque<uint8_t> input_;
  std::map<std::string, std::pair<int32_t, int>> failures_;
  std::map<std::string, int> calls_;
};

// A protocol object on a ScriptedPort, a fake clock and a recording host.
struct ScriptedRig {
  ScriptedRig();
  ~ScriptedRig();
  int64_t Now() const { return clock->NowMs(); }

  std::shared_ptr<FakePlatform> clock = std::make_shared<FakePlatform>();
  ScopedPlatform platform{clock};
  ScopedRegistration control;
  std::shared_ptr<Protocole> proto;
  std::shared_ptr<ScriptedPort> port;
  RecordingHost host;
};

}  // namespace brevlink::test
