#include "bench/bench_rig.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "bench/bench_trace.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/dispatch.h"
#include "shell/globals.h"
#include "transfer/extend_protocole.h"

namespace brevlink::bench {

SimDevice::SimDevice(int16_t port, uint32_t rate) : SimDevice(port, [rate] {
  sim::SimulatorOptions so;
  so.line.rate = rate;
  return so;
}()) {}

SimDevice::SimDevice(int16_t port, const sim::SimulatorOptions& options) : port_(port), rate_(options.line.rate) {
  sim_ = std::make_unique<sim::PtySimulator>(options);
  sim_->Start();
  ::setenv(("BREVLINK_COM" + std::to_string(port)).c_str(), sim_->slave_path().c_str(), 1);
}

SimDevice::~SimDevice() { sim_->Stop(); }

Host::Host(const SimDevice& device, bool late, bool trace)
    : host_(HostObject::Make()), error_(HostObject::Make()) {
  error_->Method("SetError", [this](Args a) -> Variant {
    ++reports_;
    last_report_ = a[1].ToInt32();
    return Variant(last_report_);
  });
  std::weak_ptr<HostObject> err = error_;
  host_->Property("Error", [err] { return Variant(ObjectRef(err.lock())); });

  EnsureStarted();
  protocole_ = Protocole::Create();
  protocole_->Upgrade(host_);
  if (trace) InstallTrace(*protocole_, device.port());
  protocole_->Com->LetComPort(device.port());
  protocole_->Com->BaudRate(static_cast<int32_t>(device.rate()));
  opened_ = protocole_->Com->GetComPort() == device.port() && reports_ == 0;
  protocole_->LateAnswerAllowed(late);
}

Host::~Host() {
  if (protocole_) protocole_->Destroy();
}

namespace {
double CpuMs(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}
}  // namespace

double ThreadCpuMs() { return CpuMs(RUSAGE_THREAD); }
double ProcessCpuMs() { return CpuMs(RUSAGE_SELF); }

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
template <typename Body>
TransferResult Timed(Host& host, Body body) {
  TransferResult r;
  const int before = host.reports();
  const double cpu0 = ThreadCpuMs();
  const double all0 = ProcessCpuMs();
  r.start = NowSeconds();
  r.status = body();
  r.end = NowSeconds();
  r.cpu_ms = ThreadCpuMs() - cpu0;
  r.process_cpu_ms = ProcessCpuMs() - all0;
  r.seconds = r.end - r.start;
  r.ok = r.status == 0 && host.reports() == before;
  return r;
}
}  // namespace

TransferResult Upload(Host& host, SimDevice& device, const std::vector<uint8_t>& data) {
  const TB tb(data);
  const int32_t max_adress = 65535;
  const bool virtual_address = false;
  TransferResult r = Timed(
      host, [&] { return host.p().Extend->CopyTBToZRPData(kLocation, 0, tb, max_adress, virtual_address); });
  if (r.ok) r.ok = device.sim().Peek(kLocation, 0, data.size()) == data;
  return r;
}

TransferResult Download(Host& host, SimDevice& device, const std::vector<uint8_t>& data) {
  device.sim().Poke(kLocation, 0, data);
  TB tb;
  TransferResult r = Timed(host, [&] {
    return host.p().Extend->CopyZRPDataToTB(tb, kLocation, 0, static_cast<int32_t>(data.size()));
  });
  if (r.ok) r.ok = tb.bytes() == data;
  return r;
}

}  // namespace brevlink::bench
