/*
 * Times the port calls of the protocol by overriding four ComPort methods: each notes the time,
 * runs the base method and hands back its result. The line is written after the call, so lines
 * follow the order in which calls finish, though each shows its start. Each port counts from its
 * own construction, so times under different tags have different zero points.
 */
#include "bench/bench_trace.h"
#include "protocol/install_port.h"

#include <chrono>
#include <cstdio>

#include "protocol/protocole.h"

namespace brevlink::bench {

namespace {
int64_t MonoUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TracePort::TracePort() : start_us_(MonoUs()) {}

int64_t TracePort::Us() const { return MonoUs() - start_us_; }

int32_t TracePort::ComEnvoi(TB& tb, bool Flush) {
  const int64_t t0 = Us();
  const int32_t r = ComPort::ComEnvoi(tb, Flush);
  // The control byte shown is the one at index 3; a block of three bytes or fewer shows 00.
  std::fprintf(stderr, "[%d %10lld] send %3zu bytes ctl %02X flush %d: %lld us\n", tag_, static_cast<long long>(t0),
               tb.size(), tb.size() > 3 ? tb.data()[3] : 0, Flush ? 1 : 0, static_cast<long long>(Us() - t0));
  return r;
}

TB TracePort::GetInput(int32_t Size) {
  const int64_t t0 = Us();
  TB got = ComPort::GetInput(Size);
  std::fprintf(stderr, "[%d %10lld] take %3d -> %3zu bytes\n", tag_, static_cast<long long>(t0), Size, got.size());
  return got;
}

void TracePort::WaitMinForNChar(int32_t NChar) {
  const int64_t t0 = Us();
  ComPort::WaitMinForNChar(NChar);
  std::fprintf(stderr, "[%d %10lld] line wait %d chars: %lld us\n", tag_, static_cast<long long>(t0), NChar,
               static_cast<long long>(Us() - t0));
}

bool TracePort::WaitForInput(int32_t count, int64_t ms) {
  const int64_t t0 = Us();
  const bool got = ComPort::WaitForInput(count, ms);
  // The number waiting is read after the wait and can be more than count.
  std::fprintf(stderr, "[%d %10lld] wait %3d bytes (limit %lld ms): %s after %lld us, %d waiting\n", tag_,
               static_cast<long long>(t0), count, static_cast<long long>(ms), got ? "in" : "timed out",
               static_cast<long long>(Us() - t0), ComPort::InBufferCount());
  return got;
}

void InstallTrace(Protocole& p, int16_t tag) {
  // shared_from_this needs p to be owned by a shared_ptr already and throws otherwise; Host gets
  // its object from Protocole::Create before calling this.
  InstallPort<TracePort>(std::static_pointer_cast<Protocole>(p.shared_from_this()))->SetTag(tag);
}

}  // namespace brevlink::bench
