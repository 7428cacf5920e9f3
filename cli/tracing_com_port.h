// The tool's link: the ordinary serial port, which also watches the traffic.
// With --trace it writes every frame it sends ('>'), every byte block it
// hands to the protocol ('<') and the bytes a flushing send throws away ('x')
// on a stream, in hex, with the time since the link was made. Always, it
// keeps the last acknowledgement received (the device's report of why it
// refused a frame) and tells a listener when a frame goes out again.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "protocol/protocole.h"
#include "serial/com_port.h"

namespace brevlink::cli {

class TracingComPort : public ComPort {
 public:
  // Frame lines go to `out` (none when null); times are counted from this call.
  void SetStream(std::FILE* out);
  // Called when a frame is sent that equals the one sent before it (a
  // retry); `answered` tells whether any bytes came back in between.
  void OnResend(std::function<void(const TB& frame, bool answered)> f) { on_resend_ = std::move(f); }
  // Once `stop` says so, no frame is sent or received any more: the link
  // fails with "user interrupt" (18), which ends the operation using it.
  void StopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }
  // The next frame starts a request of its own: equal to the one before, it
  // is no retry (a watch asks the same question again and again).
  void NewRequest() { last_sent_ = TB(); }
  // The last 16-byte answer that began with the start byte, if any.
  const std::optional<TB>& last_acknowledgement() const { return last_ack_; }

  int32_t ComEnvoi(TB& tb, bool Flush = true) override;
  TB GetInput(int32_t Size = 0) override;
  int32_t InBufferCount() override;
  bool WaitForInput(int32_t count, int64_t ms) override;

 private:
  void StopIfAsked();
  void Line(char direction, const TB& bytes);

  std::FILE* out_ = nullptr;
  int64_t start_ms_ = 0;
  TB last_sent_;
  bool received_since_send_ = false;
  std::optional<TB> last_ack_;
  std::function<void(const TB&, bool)> on_resend_;
  std::function<bool()> stop_;
};

// Puts a watching port in place of `p`'s own (which is destroyed); call it
// before the port is opened. Frames are traced on `out` unless it is null.
std::shared_ptr<TracingComPort> InstallTracing(Protocole& p, std::FILE* out);

}  // namespace brevlink::cli
