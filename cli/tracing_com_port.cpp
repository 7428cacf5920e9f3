#include "protocol/install_port.h"
#include "cli/tracing_com_port.h"

#include "cli/hex_dump.h"
#include "shell/platform.h"
#include "shell/runtime_error.h"

namespace brevlink::cli {

void TracingComPort::SetStream(std::FILE* out) {
  out_ = out;
  start_ms_ = CurrentPlatform().NowMs();
}

void TracingComPort::Line(char direction, const TB& bytes) {
  const int64_t t = CurrentPlatform().NowMs() - start_ms_;
  std::fprintf(out_, "[%6lld.%03lld] %c %3zu  %s\n", static_cast<long long>(t / 1000),
               static_cast<long long>(t % 1000), direction, bytes.size(), HexBytes(bytes.data(), bytes.size()).c_str());
}

int32_t TracingComPort::ComEnvoi(TB& tb, bool Flush) {
  if (Flush) {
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
  return ComPort::ComEnvoi(tb, Flush);
}

TB TracingComPort::GetInput(int32_t Size) {
  TB got = ComPort::GetInput(Size);
  if (!got.empty()) Line('<', got);
  return got;
}

void InstallTracing(Protocole& p, std::FILE* out) {
  InstallPort<TracingComPort>(std::static_pointer_cast<Protocole>(p.shared_from_this()))->SetStream(out);
}

}  // namespace brevlink::cli
