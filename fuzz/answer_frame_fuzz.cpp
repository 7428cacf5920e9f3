// Answers from a scripted port, on the fake clock, through the frame check
// alone or through a whole exchange (read, acknowledged write, copy,
// information request, late reads).
//
// Input: byte 0 the mode and flags, byte 1 a parameter (the read length),
// then segments of [header][length][bytes]. A header's top two bits name the
// send it answers (1 to 4), its low six bits the delay in steps of 20 ms. In
// mode 0 the first segment is the buffer checked and the others arrive after
// it.
//
// What must hold, whatever the bytes:
// - the check's result is 0 (then the buffer is untouched and holds no start
//   byte), 1 (then the buffer is one whole frame with a good CRC), a refusal
//   of the packet library or Incomplete, and it waits 500 ms at most;
// - an exchange returns 0 or a status that the host received, never waits
//   longer than its time-outs and attempt limits allow, and data it returns
//   with status 0 are the data of a frame with a good CRC that came in.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/install_port.h"
#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "protocol/wire_format.h"
#include "shell/globals.h"
#include "shell/runtime_error.h"
#include "tests/support/scripted_port.h"

namespace {

using brevlink::TB;
namespace wire = brevlink::wire;

// The scripted port, also keeping every byte the engine took, and counting
// polls so that a loop that stops waiting shows up.
class TakingPort : public brevlink::test::ScriptedPort {
 public:
  int32_t InBufferCount() override {
    FUZZ_CHECK(++polls < 200000);
    return ScriptedPort::InBufferCount();
  }
  TB GetInput(int32_t Size = 0) override {
    TB got = ScriptedPort::GetInput(Size);
    taken.insert(taken.end(), got.begin(), got.end());
    return got;
  }
  std::vector<uint8_t> taken;
  int64_t polls = 0;
};

struct Segment {
  int send;       // 1..4; 0: the checked buffer in mode 0
  int64_t delay;  // ms
  TB bytes;
};

std::vector<Segment> Segments(const uint8_t* p, size_t n) {
  std::vector<Segment> s;
  size_t i = 0;
  while (i + 2 <= n) {
    const uint8_t h = p[i];
    const size_t len = std::min<size_t>(p[i + 1], n - i - 2);
    s.push_back({1 + (h >> 6), int64_t{h & 0x3F} * 20, TB(p + i + 2, len)});
    i += 2 + len;
  }
  return s;
}

// True when `data` is the data part of a frame with a good CRC somewhere in
// `stream`, carrying exactly that many bytes and, when `echo` is given,
// repeating those bytes 4 to 8 of its request.
bool FromGoodFrame(const std::vector<uint8_t>& stream, const TB& data, const std::vector<uint8_t>* echo = nullptr) {
  brevlink::ZrpPacketLibrary lib;
  for (size_t at = 0; at < stream.size(); ++at) {
    if (stream[at] != wire::kStartByte || at + wire::kMinFrame > stream.size()) continue;
    const size_t len = wire::DataSize(stream[at + wire::kOffSize]) + wire::kOverhead;
    if (at + len > stream.size() || len - wire::kOverhead != data.size()) continue;
    TB frame(stream.data() + at, len);
    if (lib.VerifyCRC(frame) != wire::kFrameValid) continue;
    if (echo &&
        !std::equal(echo->begin(), echo->end(), frame.begin() + static_cast<std::ptrdiff_t>(wire::kOffLocation)))
      continue;
    if (std::equal(data.begin(), data.end(), frame.begin() + static_cast<std::ptrdiff_t>(wire::kOffData))) return true;
  }
  return false;
}

// Bytes 4 to 8 of a read request at `address` as the harness sends it.
std::vector<uint8_t> ReadEcho(int32_t address, uint8_t length) {
  return {1, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8), 1, length};
}

bool Contains(const std::vector<uint8_t>& hay, const TB& needle) {
  return needle.empty() || std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

constexpr int32_t kLimit = 300;  // every time-out, shortened

void CheckFrameAlone(const std::vector<Segment>& segs) {
  brevlink::test::ScriptedRig rig;
  auto port = brevlink::InstallPort<TakingPort>(rig.proto);
  TB tb = segs.empty() ? TB() : segs[0].bytes;
  const TB before = tb;
  std::vector<uint8_t> stream(before.begin(), before.end());
  std::vector<Segment> later(segs.begin() + (segs.empty() ? 0 : 1), segs.end());
  std::stable_sort(later.begin(), later.end(), [](const Segment& a, const Segment& b) { return a.delay < b.delay; });
  for (const Segment& s : later) {
    port->ArriveIn(s.delay, s.bytes);
    stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
  }
  const int64_t start = rig.Now();
  const uint8_t r = rig.proto->CheckAnswerFrame(tb, false);
  FUZZ_CHECK(rig.Now() - start <= 500);
  FUZZ_CHECK(r <= wire::kFrameBadStop || r == wire::kFrameIncomplete);
  const bool has_start = std::find(before.begin(), before.end(), wire::kStartByte) != before.end();
  FUZZ_CHECK((r == 0) == !has_start);
  if (r == 0) FUZZ_CHECK(tb.bytes() == before.bytes());
  if (r == wire::kFrameValid) {
    FUZZ_CHECK(tb.size() >= wire::kMinFrame && tb[0] == wire::kStartByte);
    FUZZ_CHECK(tb.size() == wire::DataSize(tb[wire::kOffSize]) + wire::kOverhead);
    brevlink::ZrpPacketLibrary lib;
    FUZZ_CHECK(lib.VerifyCRC(tb) == wire::kFrameValid);
  }
  // The buffer only ever holds bytes that came in, in their order.
  FUZZ_CHECK(Contains(stream, tb));
  rig.proto->Destroy();
}

void Exchange(int mode, uint8_t flags, uint8_t param, const std::vector<Segment>& segs) {
  brevlink::test::ScriptedRig rig;
  auto port = brevlink::InstallPort<TakingPort>(rig.proto);
  for (const Segment& s : segs) port->ReplyTo(s.send, s.bytes, s.delay);
  brevlink::Protocole& p = *rig.proto;
  p.ReadAutoErrorTimeOut = p.ReadSeqTimeOut = p.WriteTimeOut = p.FullCopyTimeOut = kLimit;
  p.ReadBaseTimeOut = kLimit / 2;
  p.ReadCharTimeOut = 1;
  const int16_t attempts = static_cast<int16_t>(1 + (flags >> 6));
  p.MAX_WRITE_ERROR(attempts);
  p.MAX_READ_ERROR(attempts);

  const uint8_t validation = (flags >> 4) & 1;
  const uint8_t sequencial = (flags >> 5) & 1;
  const int64_t start = rig.Now();
  struct ReadResult {
    int32_t status;
    TB data;
    std::vector<uint8_t> echo;  // empty: the answer need not repeat the request
  };
  std::vector<ReadResult> reads;
  int32_t status = 0;
  int64_t bound = 0;
  const int64_t frame_check = 500 + 20;  // the one more read of the check, and a poll's turn
  // A failed read attempt checks the answer, then the bytes still waiting:
  // two frame checks, each with its one more read.
  const int64_t read_checks = 2 * frame_check;
  switch (mode) {
    case 1: {
      TB tb;
      status = p.Read(tb, 0, sequencial, 0, validation, 1, 0x100, 1, param, 1);
      // A plain read's answer repeats its request; a validated one may be
      // a status report.
      reads.push_back({status, tb, validation ? std::vector<uint8_t>{} : ReadEcho(0x100, param)});
      const int64_t limit = sequencial ? kLimit : validation ? kLimit : kLimit / 2 + wire::DataSize(param) + 12;
      bound = attempts * (limit + 200 + read_checks) + (attempts - 1) * 250;
      break;
    }
    case 2: {
      TB data{1, 2, 3, 4};
      status = p.WWrite(0, 0, 0, 1, 1, 0x100, 1, data);
      bound = attempts * (kLimit + frame_check) + (attempts - 1) * 500;
      break;
    }
    case 3:
      status = p.Copy(flags & 1, 0, 0, 1, 1, 0x200, 1, 64, 1, 0x100);
      bound = kLimit + frame_check;
      break;
    case 4: {
      TB tb;
      status = p.GetInfo(tb, param);
      bound = attempts * (kLimit + 2000 + frame_check) + (attempts - 1) * 250;
      break;
    }
    default: {
      // Three late reads, the answers collected one call later.
      p.LateAnswerAllowed(true);
      p.ReadLateCheck(true);
      for (int i = 0; i < 3; ++i) {
        TB tb;
        const int32_t s = p.Read(tb, 0, sequencial, 0, 0, 1, 0x100 + 8 * i, 1, param, 1);
        if (i > 0) reads.push_back({s, tb, ReadEcho(0x100 + 8 * (i - 1), param)});
      }
      TB last;
      const int32_t s = p.CheckReadPendingAnswer(last);
      reads.push_back({s, last, ReadEcho(0x100 + 8 * 2, param)});
      const int64_t limit = sequencial ? kLimit : kLimit / 2 + wire::DataSize(param) + 12;
      bound = 3 * (attempts * (limit + 200 + read_checks) + (attempts - 1) * 250);
      break;
    }
  }
  FUZZ_CHECK(rig.Now() - start <= bound);
  const std::vector<int32_t> reported = rig.host.Numbers();
  auto was_reported = [&](int32_t s) {
    return s == 0 || std::find(reported.begin(), reported.end(), s) != reported.end();
  };
  FUZZ_CHECK(was_reported(status));
  for (const ReadResult& r : reads) {
    FUZZ_CHECK(was_reported(r.status));
    if (r.status != 0) continue;
    FUZZ_CHECK(r.data.size() == wire::DataSize(param));
    FUZZ_CHECK(FromGoodFrame(port->taken, r.data, r.echo.empty() ? nullptr : &r.echo));
  }
  p.Destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  brevlink::EnsureStarted();
  const uint8_t flags = data[0];
  const int mode = flags % 6;
  const std::vector<Segment> segs = Segments(data + 2, size - 2);
  try {
    if (mode == 0)
      CheckFrameAlone(segs);
    else
      Exchange(mode, flags, data[1], segs);
  } catch (const brevlink::RuntimeError& e) {
    // Every failure inside an exchange must reach the host as a status.
    std::fprintf(stderr, "run-time error %d escaped\n", e.number());
    std::abort();
  }
  return 0;
}
