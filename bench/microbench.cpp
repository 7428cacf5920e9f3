// Per-byte cost of the work the host does for every frame: the CRC, building a
// frame through the packet library, checking an answer that is already
// complete in its buffer, and whole transfers on a link that answers at once. Each benchmark reports "per_byte": its
// time per byte of the frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/crc16.h"
#include "protocol/install_port.h"
#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "protocol/wire_format.h"
#include "serial/com_port.h"
#include "shell/globals.h"
#include "sim/device_model.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

// Time per byte: with kIsRate | kInvert the counter is seconds / bytes, which
// the console shows with its unit (e.g. "3.4ns") and JSON as seconds.
void PerByte(benchmark::State& state, size_t bytes_per_iteration) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(bytes_per_iteration);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["per_byte"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// An answer of `data` bytes as the device sends it (same frame layout as a
// request), built by the project's packet library.
TB AnswerFrame(size_t data, uint8_t control = 0x40) {
  ZrpPacketLibrary lib;
  lib.SetCRC(kDefaultCrcSetting);
  TB internal = lib.CreateInternalPacketIntoTB(control, 1, 0x1000, 1, static_cast<uint8_t>(data & 0xFF)).ToTB();
  TB body(Pattern(data));
  return lib.CreatePacket(internal, body, 0).ToTB();
}

void BM_Crc16(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> data = Pattern(n);
  for (auto _ : state) {
    uint16_t crc = Crc16(CrcInitial(kDefaultCrcSetting), data.data(), n);
    benchmark::DoNotOptimize(crc);
  }
  PerByte(state, n);
}
BENCHMARK(BM_Crc16)->Arg(4)->Arg(16)->Arg(256)->Arg(4096);

// A write frame of n data bytes: the internal packet, then the frame, both
// through the thread's packet library as the commands build them.
void BM_CreateWriteFrame(benchmark::State& state) {
  EnsureStarted();
  const auto n = static_cast<size_t>(state.range(0));
  TB data(Pattern(n));
  PacketLibrary& lib = Packets();
  lib.SetCRC(kDefaultCrcSetting);
  for (auto _ : state) {
    TB internal = lib.CreateInternalPacketIntoTB(0x81, 1, 0x1000, 1, static_cast<uint8_t>(n & 0xFF)).ToTB();
    Variant frame = lib.CreatePacket(internal, data, 0);
    benchmark::DoNotOptimize(frame);
  }
  PerByte(state, n + wire::kOverhead);
}
BENCHMARK(BM_CreateWriteFrame)->Arg(1)->Arg(16)->Arg(128)->Arg(256);

void BM_CreateCopyFrame(benchmark::State& state) {
  EnsureStarted();
  PacketLibrary& lib = Packets();
  lib.SetCRC(kDefaultCrcSetting);
  for (auto _ : state) {
    TB internal = lib.CreateInternalPacketCopyIntoTB(0xC1, 1, 0x1000, 1, 0x100, 2, 0x2000).ToTB();
    Variant frame = lib.CreatePacketCopy(internal, 0);
    benchmark::DoNotOptimize(frame);
  }
  PerByte(state, 16);
}
BENCHMARK(BM_CreateCopyFrame);

void BM_VerifyCRC(benchmark::State& state) {
  EnsureStarted();
  const auto n = static_cast<size_t>(state.range(0));
  TB answer = AnswerFrame(n);
  PacketLibrary& lib = Packets();
  lib.SetCRC(kDefaultCrcSetting);
  if (lib.VerifyCRC(answer) != wire::kFrameValid) state.SkipWithError("answer frame does not verify");
  for (auto _ : state) {
    uint8_t r = lib.VerifyCRC(answer);
    benchmark::DoNotOptimize(r);
  }
  PerByte(state, answer.size());
}
BENCHMARK(BM_VerifyCRC)->Arg(4)->Arg(254)->Arg(256);

// The answer check on a buffer that already holds the whole answer: no read
// on the port, only the start byte search, the length and the CRC.
void BM_CheckAnswerFrame(benchmark::State& state) {
  EnsureStarted();
  const auto n = static_cast<size_t>(state.range(0));
  auto protocole = Protocole::Create();
  TB answer = AnswerFrame(n);
  if (protocole->CheckAnswerFrame(answer, false) != wire::kFrameValid) state.SkipWithError("answer frame refused");
  for (auto _ : state) {
    uint8_t r = protocole->CheckAnswerFrame(answer, false);
    benchmark::DoNotOptimize(r);
  }
  PerByte(state, answer.size());
  protocole->Destroy();
}
BENCHMARK(BM_CheckAnswerFrame)->Arg(4)->Arg(254)->Arg(256);

// The same with two stray bytes before the answer: the check then rebuilds
// the buffer from the start byte on, so each turn starts from a fresh copy
// (its cost is measured apart below and included here).
void BM_CheckAnswerFrameAfterJunk(benchmark::State& state) {
  EnsureStarted();
  const auto n = static_cast<size_t>(state.range(0));
  auto protocole = Protocole::Create();
  TB ready{0x00, 0x13};
  ready.Append(AnswerFrame(n));
  for (auto _ : state) {
    TB tb = ready;
    uint8_t r = protocole->CheckAnswerFrame(tb, false);
    benchmark::DoNotOptimize(r);
  }
  PerByte(state, ready.size());
  protocole->Destroy();
}
BENCHMARK(BM_CheckAnswerFrameAfterJunk)->Arg(4)->Arg(254);

// An old acknowledgement followed by the answer wanted: the later frame wins.
void BM_CheckAnswerFrameTwoFrames(benchmark::State& state) {
  EnsureStarted();
  const auto n = static_cast<size_t>(state.range(0));
  auto protocole = Protocole::Create();
  TB ready = AnswerFrame(4, 0x81);
  ready.Append(AnswerFrame(n));
  for (auto _ : state) {
    TB tb = ready;
    uint8_t r = protocole->CheckAnswerFrame(tb, false);
    benchmark::DoNotOptimize(r);
  }
  PerByte(state, ready.size());
  protocole->Destroy();
}
BENCHMARK(BM_CheckAnswerFrameTwoFrames)->Arg(4)->Arg(254);

// What a buffer copy alone costs, to read the two above.
void BM_CopyBuffer(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  TB ready(Pattern(n));
  for (auto _ : state) {
    TB tb = ready;
    benchmark::DoNotOptimize(tb.data());
  }
  PerByte(state, n);
}
BENCHMARK(BM_CopyBuffer)->Arg(18)->Arg(268);

// A link with no line and no waiting: every frame sent goes straight to the
// simulator's device model and its answer is readable at once. The whole
// transfer then costs only the component's own work per chunk (and the
// model's), none of the wake-ups that a real port costs.
class ModelLink : public ComPort {
 public:
  sim::DeviceModel model;

  int32_t ComEnvoi(TB& tb, bool Flush) override {
    if (Flush) input_.clear();
    if (auto answer = model.OnFrame({tb.data(), tb.size()}, 0))
      input_.insert(input_.end(), answer->begin(), answer->end());
    return 0;
  }
  int32_t InBufferCount() override { return static_cast<int32_t>(input_.size()); }
  TB GetInput(int32_t Size) override {
    const size_t n = Size == 0 ? input_.size() : static_cast<size_t>(Size);
    if (n > input_.size()) return TB(std::vector<uint8_t>{});
    TB taken(input_.data(), n);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    return taken;
  }
  void WaitMinForNChar(int32_t) override {}
  bool WaitForInput(int32_t count, int64_t) override {
    return input_.size() >= static_cast<size_t>(std::max(count, 0));
  }

 private:
  std::vector<uint8_t> input_;
};

std::shared_ptr<Protocole> OnModelLink() {
  EnsureStarted();
  auto p = Protocole::Create();
  InstallPort<ModelLink>(p);
  p->LateAnswerAllowed(true);
  return p;
}

// 64 KiB to the device in 256 chunks, late checking on.
void BM_UploadOnModelLink(benchmark::State& state) {
  auto p = OnModelLink();
  const TB data(Pattern(65536));
  const int32_t max_adress = 65535;
  for (auto _ : state) {
    if (p->Extend->CopyTBToZRPData(1, 0, data, max_adress, false) != 0) state.SkipWithError("upload failed");
  }
  PerByte(state, data.size());
  p->Destroy();
}
BENCHMARK(BM_UploadOnModelLink)->Unit(benchmark::kMicrosecond);

// 64 KiB from the device in 259 chunks, late checking on.
void BM_DownloadOnModelLink(benchmark::State& state) {
  auto p = OnModelLink();
  for (auto _ : state) {
    TB tb;
    if (p->Extend->CopyZRPDataToTB(tb, 1, 0, 65536) != 0 || tb.size() != 65536) state.SkipWithError("download failed");
  }
  PerByte(state, 65536);
  p->Destroy();
}
BENCHMARK(BM_DownloadOnModelLink)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevlink

BENCHMARK_MAIN();
