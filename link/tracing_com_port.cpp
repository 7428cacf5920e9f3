/*
 * Passes each call on to ComPort while recording what goes by. Sends, waits, buffer counts and
 * reads first ask the stop callback, which can end them by raising. ComEnvoi and GetInput share
 * last_sent_ and received_since_send_, which tell whether a frame is a repeat and whether anything
 * came back before it. Trace and Note turn the traffic into events for the handler, and TraceLine
 * formats one as text.
 */
#include "link/tracing_com_port.h"

#include "link/error_numbers.h"
#include "link/hex_dump.h"
#include "protocol/install_port.h"
#include "shell/platform.h"
#include "shell/runtime_error.h"

namespace brevlink {

std::string FrameKind(const TB& frame) {
  constexpr uint8_t kStatusRequestControl = 0x41;
  if (frame.size() < 4) return "frame";
  // 0x41 >> 5 is 2, which the table would name a read request, so the whole control byte is
  // compared first.
  if (frame[3] == kStatusRequestControl) return "status request";
  static const char* const kinds[8] = {"control frame", "suspend frame", "read request", "execute frame",
                                       "write frame",   "test frame",    "copy frame",   "test frame"};
  return kinds[frame[3] >> 5];
}

std::string TraceLine(const TraceEvent& e) {
  char head[96];
  std::snprintf(head, sizeof head, "[%6lld.%03lld] %c %3zu  ", static_cast<long long>(e.ms / 1000),
                static_cast<long long>(e.ms % 1000), static_cast<char>(e.direction), e.bytes.size());
  if (e.direction == TraceEvent::kControl) {
    std::snprintf(head, sizeof head, "[%6lld.%03lld] %c  ", static_cast<long long>(e.ms / 1000),
                  static_cast<long long>(e.ms % 1000), static_cast<char>(e.direction));
    return head + std::string(e.note) + "\n";
  }
  return head + HexBytes(e.bytes.data(), e.bytes.size()) + "\n";
}

TraceHandler TraceTo(std::FILE* out) {
  return [out](const TraceEvent& e) { std::fputs(TraceLine(e).c_str(), out); };
}

void TracingComPort::SetTrace(TraceHandler trace) {
  trace_ = std::move(trace);
  start_ms_ = CurrentPlatform().NowMs();
}

void TracingComPort::Trace(TraceEvent::Direction direction, const TB& bytes) {
  if (!trace_) return;
  // The event refers to the bytes and does not copy them, so a handler that keeps them past its
  // call must make its own copy.
  trace_(TraceEvent{direction, CurrentPlatform().NowMs() - start_ms_, bytes});
}

void TracingComPort::Note(const std::string& what) {
  if (!trace_) return;
  const TB none;
  trace_(TraceEvent{TraceEvent::kControl, CurrentPlatform().NowMs() - start_ms_, none, what});
}

int32_t TracingComPort::ComEnvoi(TB& tb, bool Flush) {
  StopIfAsked();
  if (trace_ && Flush) {
    // A flushing send discards what is waiting; taking it here first shows
    // it (an answer that came too late, noise) and leaves the send unchanged.
    try {
      if (ComPort::InBufferCount() > 0) {
        // The qualified call bypasses this class's GetInput, so discarded bytes neither set
        // received_since_send_ nor replace last_ack_.
        TB stale = ComPort::GetInput(0);
        if (!stale.empty()) Trace(TraceEvent::kDiscarded, stale);
      }
    } catch (const RuntimeError&) {
      // the send below meets the same failure and reports it
    }
  }
  Trace(TraceEvent::kSent, tb);
  // This must run before the two fields are overwritten below, while they still describe the
  // previous send.
  if (on_resend_ && !tb.empty() && tb.bytes() == last_sent_.bytes()) on_resend_(tb, received_since_send_);
  last_sent_ = tb;
  received_since_send_ = false;
  return ComPort::ComEnvoi(tb, Flush);
}

// Raised rather than returned: a failed send would be retried, while a
// raised failure ends the operation at once through its failure trap.
void TracingComPort::StopIfAsked() {
  if (stop_ && stop_()) Raise(kErrInterrupted, "interrupted");
}

bool TracingComPort::WaitForInput(int32_t count, int64_t ms) {
  StopIfAsked();
  const bool got = ComPort::WaitForInput(count, ms);
  // Asked again because the stop may have come during the wait; the result is then dropped.
  StopIfAsked();
  return got;
}

int32_t TracingComPort::InBufferCount() {
  StopIfAsked();
  return ComPort::InBufferCount();
}

TB TracingComPort::GetInput(int32_t Size) {
  StopIfAsked();
  TB got = ComPort::GetInput(Size);
  if (!got.empty()) {
    Trace(TraceEvent::kReceived, got);
    received_since_send_ = true;
    // Only a block of exactly 16 bytes counts: an answer taken as 3 and then 13 bytes leaves
    // last_ack_ as it was.
    if (got.size() == 16 && got[0] == 0xAA) last_ack_ = got;
  }
  return got;
}

std::shared_ptr<TracingComPort> InstallTracing(Protocole& p, TraceHandler trace) {
  // The protocol object must already be owned by a shared_ptr, or shared_from_this throws.
  auto port = InstallPort<TracingComPort>(std::static_pointer_cast<Protocole>(p.shared_from_this()));
  port->SetTrace(std::move(trace));
  return port;
}

}  // namespace brevlink
