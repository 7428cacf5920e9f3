// The link's port: the ordinary serial port, which also watches the traffic.
// With a trace handler it reports every frame it sends, every byte block it
// hands to the protocol and the bytes a flushing send throws away, with the
// time since the handler was set. Always, it keeps the last acknowledgement
// received (the device's report of why it refused a frame) and tells a
// listener when a frame goes out again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/protocole.h"
#include "serial/com_port.h"

namespace brevlink {

struct TraceEvent {
  enum Direction : char {
    kSent = '>',       // a frame handed to the line
    kReceived = '<',   // bytes handed to the protocol
    kDiscarded = 'x',  // bytes a flushing send threw away (a late answer, noise)
    kControl = '~',    // a step on the control lines (no bytes; the note says which)
  };
  Direction direction;
  int64_t ms;  // since the handler was set
  const TB& bytes;
  std::string_view note = {};
};
using TraceHandler = std::function<void(const TraceEvent&)>;

// "[     0.012] >  10  AA 00 ...": one line per event, as the tool's --trace
// prints it.
std::string TraceLine(const TraceEvent& e);
// A handler that writes TraceLine to `out` (stderr for the tool's --trace).
TraceHandler TraceTo(std::FILE* out);

// What a frame asks for, by the command code in its control byte: "status
// request", "read request", "write frame", ...
std::string FrameKind(const TB& frame);

class TracingComPort : public ComPort {
 public:
  // Events go to `trace` (none when empty); times are counted from this call.
  void SetTrace(TraceHandler trace);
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

  // A step on the control lines, for the trace.
  void Note(const std::string& what);

  int32_t ComEnvoi(TB& tb, bool Flush = true) override;
  TB GetInput(int32_t Size = 0) override;
  int32_t InBufferCount() override;
  bool WaitForInput(int32_t count, int64_t ms) override;

 private:
  void StopIfAsked();
  void Trace(TraceEvent::Direction direction, const TB& bytes);

  TraceHandler trace_;
  int64_t start_ms_ = 0;
  TB last_sent_;
  bool received_since_send_ = false;
  std::optional<TB> last_ack_;
  std::function<void(const TB&, bool)> on_resend_;
  std::function<bool()> stop_;
};

// Puts a watching port in place of `p`'s own (which is destroyed); call it
// before the port is opened. Events go to `trace` unless it is empty.
std::shared_ptr<TracingComPort> InstallTracing(Protocole& p, TraceHandler trace);

}  // namespace brevlink
