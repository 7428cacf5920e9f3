/*
 * Runs transfers between simulated devices and the protocol object, and measures their time, CPU
 * and kernel calls. A SimDevice puts its terminal's path in the environment, a Host opens that
 * port, and Upload and Download hand the transfer to Timed, which takes readings before and after
 * it; they compare the bytes themselves, outside the measured time. UploadAtOnce does this with
 * one thread per device, held together by latches so that opening and closing ports stay out of
 * the measured span.
 */
#include "bench/bench_rig.h"

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <thread>

#include "bench/bench_trace.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "serial/serial_control_by_name.h"
#include "shell/dispatch.h"
#include "shell/globals.h"
#include "shell/platform.h"
#include "transfer/extend_protocole.h"

namespace brevlink::bench {

namespace {

// The system platform, counting the sleeps that reach the kernel.
class CountingPlatform : public SystemPlatform {
 public:
  void SleepMs(int64_t ms) override {
    // A pause of zero or less is passed on but not counted.
    if (ms > 0) ++sleeps;
    SystemPlatform::SleepMs(ms);
  }
  uint64_t sleeps = 0;
};

constexpr uint64_t kUnknown = -1ULL;

// Read- and write-type system calls of the calling thread so far, as the
// kernel counts them; kUnknown when it does not tell. The look itself reads.
uint64_t KernelReadsAndWrites() {
  std::FILE* f = std::fopen("/proc/thread-self/io", "r");
  if (!f) return kUnknown;
  unsigned long long r = kUnknown, w = kUnknown, v = 0;
  char key[32];
  // The width 31 leaves room for the terminator in key, and the newline in the format skips the
  // line end so that the next key starts clean.
  while (std::fscanf(f, "%31[^:]: %llu\n", key, &v) == 2) {
    if (std::string(key) == "syscr") r = v;
    if (std::string(key) == "syscw") w = v;
  }
  std::fclose(f);
  return r == kUnknown || w == kUnknown ? kUnknown : r + w;
}

// The calls between two looks, less what one look costs (measured by two
// looks back to back).
uint64_t KernelCallsBetween(uint64_t before, uint64_t after) {
  const uint64_t a = KernelReadsAndWrites();
  const uint64_t b = KernelReadsAndWrites();
  if (before == kUnknown || after == kUnknown || a == kUnknown || b == kUnknown) return kUnknown;
  // With before 100, after 160, a 170 and b 173, a look costs 3 and the result is 60 - 3 = 57.
  return after - before - (b - a);
}

}  // namespace

SimDevice::SimDevice(int16_t port, uint32_t rate)
    : SimDevice(port, [rate] {
        sim::SimulatorOptions so;
        so.line.rate = rate;
        return so;
      }()) {}

// Port 3 is published as BREVLINK_COM3. The final 1 in setenv replaces an older value, so a port
// number can be used again by a later device.
SimDevice::SimDevice(int16_t port, const sim::SimulatorOptions& options) : port_(port), rate_(options.line.rate) {
  sim_ = std::make_unique<sim::PtySimulator>(options);
  sim_->Start();
  ::setenv(("BREVLINK_COM" + std::to_string(port)).c_str(), sim_->slave_path().c_str(), 1);
}

SimDevice::~SimDevice() { sim_->Stop(); }

// The error callback is in place before the port is opened, so a failure reported while opening is
// counted and leaves opened_ false.
Host::Host(const SimDevice& device, bool late, bool trace) : host_(HostObject::Make()), error_(HostObject::Make()) {
  // The callback holds a bare this, so the Host must outlive any call to it and cannot be copied.
  error_->Method("SetError", [this](Args a) -> Variant {
    ++reports_;
    last_report_ = a[1].ToInt32();
    return Variant(last_report_);
  });
  // The property holds no ownership of the error object; error_ keeps it alive.
  std::weak_ptr<HostObject> err = error_;
  host_->Property("Error", [err] { return Variant(ObjectRef(err.lock())); });

  EnsureStarted();
  platform_ = std::make_shared<CountingPlatform>();
  InstallPlatform(platform_);
  protocole_ = Protocole::Create();
  protocole_->Upgrade(host_);
  // Tracing replaces the port object, so it must come before the port number and rate are set
  // through Com.
  if (trace) InstallTrace(*protocole_, device.port());
  protocole_->Com->LetComPort(device.port());
  protocole_->Com->BaudRate(static_cast<int32_t>(device.rate()));
  opened_ = protocole_->Com->GetComPort() == device.port() && reports_ == 0;
  protocole_->LateAnswerAllowed(late);
}

Host::~Host() {
  // The protocol object is taken down while the platform it was created under is still installed.
  if (protocole_) protocole_->Destroy();
  InstallPlatform(nullptr);
}

SerialCalls Host::calls() const {
  const SerialControl* control = protocole_->Com->Control().get();
  // The by-name control is a wrapper; the counts are kept by the control active inside it. A
  // control of another kind yields default counts, not an error.
  if (const auto* by_name = dynamic_cast<const SerialControlByName*>(control)) control = &by_name->Active();
  const auto* termios = dynamic_cast<const TermiosSerialControl*>(control);
  return termios ? termios->Calls() : SerialCalls{};
}

// The cast holds because the constructor puts nothing but a CountingPlatform in platform_.
uint64_t Host::sleeps() const { return static_cast<const CountingPlatform&>(*platform_).sleeps; }

namespace {
double CpuMs(int who) {
  rusage u{};
  ::getrusage(who, &u);
  // 2 s and 500000 us give 2000 + 500 = 2500 ms.
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}
}  // namespace

double ThreadCpuMs() { return CpuMs(RUSAGE_THREAD); }
double ProcessCpuMs() { return CpuMs(RUSAGE_SELF); }

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A xorshift generator, so the same seed gives the same bytes on every run. Seed 0 starts x at 1;
// the first round makes it 0x42021, and its low byte 0x21 is the first byte.
std::vector<uint8_t> TestData(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

namespace {
SerialCalls Minus(const SerialCalls& a, const SerialCalls& b) {
  // The values are positional and must follow the field order of SerialCalls.
  return {a.reads - b.reads,  a.empty_reads - b.empty_reads, a.writes - b.writes, a.polls - b.polls, a.naps - b.naps,
          a.ioctls - b.ioctls};
}

// body runs the transfer and returns its status. The readings are nested: the clock is innermost,
// then CPU, then the looks at /proc, so the cost of reading that file is not charged to the
// transfer's time or CPU.
template <typename Body>
TransferResult Timed(Host& host, SimDevice& device, Body body) {
  TransferResult r;
  const int before = host.reports();
  const size_t frames0 = device.sim().ReceivedFrames().size();
  const SerialCalls calls0 = host.calls();
  const uint64_t sleeps0 = host.sleeps();
  const uint64_t rw0 = KernelReadsAndWrites();
  const double cpu0 = ThreadCpuMs();
  const double all0 = ProcessCpuMs();
  r.start = NowSeconds();
  r.status = body();
  r.end = NowSeconds();
  r.cpu_ms = ThreadCpuMs() - cpu0;
  r.process_cpu_ms = ProcessCpuMs() - all0;
  const uint64_t rw1 = KernelReadsAndWrites();
  r.calls.serial = Minus(host.calls(), calls0);
  r.calls.sleeps = host.sleeps() - sleeps0;
  r.calls.kernel_rw = KernelCallsBetween(rw0, rw1);
  r.calls.frames = device.sim().ReceivedFrames().size() - frames0;
  r.seconds = r.end - r.start;
  // Comparing with the earlier count keeps failures from previous transfers on the same host from
  // spoiling this one.
  r.ok = r.status == 0 && host.reports() == before;
  return r;
}
}  // namespace

TransferResult Upload(Host& host, SimDevice& device, const std::vector<uint8_t>& data) {
  const TB tb(data);
  const int32_t max_adress = 65535;
  const bool virtual_address = false;
  TransferResult r = Timed(
      host, device, [&] { return host.p().Extend->CopyTBToZRPData(kLocation, 0, tb, max_adress, virtual_address); });
  if (r.ok) r.ok = device.sim().Peek(kLocation, 0, data.size()) == data;
  return r;
}

TransferResult Download(Host& host, SimDevice& device, const std::vector<uint8_t>& data) {
  device.sim().Poke(kLocation, 0, data);
  TB tb;
  TransferResult r = Timed(host, device, [&] {
    return host.p().Extend->CopyZRPDataToTB(tb, kLocation, 0, static_cast<int32_t>(data.size()));
  });
  if (r.ok) r.ok = tb.bytes() == data;
  return r;
}

UploadsAtOnce UploadAtOnce(const std::vector<std::unique_ptr<SimDevice>>& devices, size_t bytes, uint32_t seed,
                           bool trace) {
  // Opening and closing ports reads and writes the shared settings file.
  static std::mutex port_mu;
  const auto n = static_cast<std::ptrdiff_t>(devices.size());
  UploadsAtOnce u;
  u.results.resize(devices.size());
  u.opened.assign(devices.size(), 0);
  // Each worker and this thread take part, hence n + 1: 16 devices need 17 arrivals.
  std::latch ready(n + 1);
  std::latch done(n + 1);
  std::latch measured(1);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < devices.size(); ++k) {
    // k is copied because the loop moves on; the references hold because every thread is joined
    // before the function returns.
    threads.emplace_back([&, k] {
      const std::vector<uint8_t> data = TestData(bytes, seed + static_cast<uint32_t>(k));
      std::unique_ptr<Host> host;
      {
        std::lock_guard lock(port_mu);
        host = std::make_unique<Host>(*devices[k], true, trace);
      }
      u.opened[k] = host->opened();
      ready.arrive_and_wait();
      // A thread whose port failed to open still passes both latches, or the others would wait
      // forever. Its result keeps the default ok = false.
      if (u.opened[k]) u.results[k] = Upload(*host, *devices[k], data);
      done.count_down();
      // Ports close only after the CPU reading, so that closing is not counted in it.
      measured.wait();
      std::lock_guard lock(port_mu);
      // Reset by hand: at the end of the scope the lock, declared later, would be released before
      // host is destroyed.
      host.reset();
    });
  }
  ready.arrive_and_wait();
  const double all0 = ProcessCpuMs();
  done.arrive_and_wait();
  u.process_cpu_ms = ProcessCpuMs() - all0;
  measured.count_down();
  for (auto& t : threads) t.join();
  return u;
}

}  // namespace brevlink::bench
