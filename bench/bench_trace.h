// --trace: the ordinary serial port, which also writes every call the
// protocol makes on it to stderr with the time since the port was made and
// the time the call took, in microseconds. Gaps between a wait's end and the
// next frame, and waits longer than their bytes need, show up directly.
#pragma once

#include <cstdint>

#include "serial/com_port.h"

namespace brevlink {
class Protocole;
}

namespace brevlink::bench {

class TracePort : public ComPort {
 public:
  TracePort();
  void SetTag(int16_t tag) { tag_ = tag; }

  int32_t ComEnvoi(TB& tb, bool Flush = true) override;
  TB GetInput(int32_t Size = 0) override;
  void WaitMinForNChar(int32_t NChar) override;
  bool WaitForInput(int32_t count, int64_t ms) override;

 private:
  int64_t Us() const;

  int64_t start_us_;
  int16_t tag_ = 0;
};

// Puts a tracing port in place of `p`'s own; call it before the port opens.
void InstallTrace(Protocole& p, int16_t tag);

}  // namespace brevlink::bench
