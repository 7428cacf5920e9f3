#include "protocol/install_port.h"
#include "cli/tracing_com_port.h"

#include "cli/hex_dump.h"
#include "cli/interrupt.h"
#include "shell/platform.h"
#include "shell/runtime_error.h"

namespace brevlink::cli {

void TracingComPort::SetStream(std::FILE* out) {
  out_ = out;
  start_ms_ = CurrentPlatform().NowMs();
}

void TracingComPort::Line(char direction, const TB& bytes) {
  if (out_ == nullptr) return;
  const int64_t t = CurrentPlatform().NowMs() - start_ms_;
  std::fprintf(out_, "[%6lld.%03lld] %c %3zu  %s\n", static_cast<long long>(t / 1000),
               static_cast<long long>(t % 1000), direction, bytes.size(), HexBytes(bytes.data(), bytes.size()).c_str());
}

int32_t TracingComPort::ComEnvoi(TB& tb, bool Flush) {
  StopIfAsked();
  if (out_ != nullptr && Flush) {
    // A flushing send discards what is waiting; taking it here first shows
    // it (an answer that came too late, noise) and leaves the send unchanged.
    try {
      if (ComPort::InBufferCount() > 0) {
        TB stale = ComPort::GetInput(0);
        if (!stale.empty()) Line('x', stale);
      }
    } catch (const RuntimeError&) {
      // the send below meets the same failure and reports it
    }
  }
  Line('>', tb);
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
    Line('<', got);
    received_since_send_ = true;
    if (got.size() == 16 && got[0] == 0xAA) last_ack_ = got;
  }
  return got;
}

std::shared_ptr<TracingComPort> InstallTracing(Protocole& p, std::FILE* out) {
  auto port = InstallPort<TracingComPort>(std::static_pointer_cast<Protocole>(p.shared_from_this()));
  port->SetStream(out);
  return port;
}

}  // namespace brevlink::cli
