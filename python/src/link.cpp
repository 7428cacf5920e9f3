#include "python/src/link.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "autoerrors/auto_errors.h"
#include "cli/commands/transfers.h"
#include "cli/outcome.h"
#include "cli/output.h"
#include "cli/status_report.h"
#include "cli/usage_error.h"
#include "python/src/failures.h"
#include "python/src/json_value.h"
#include "python/src/py_object.h"
#include "python/src/python_calls.h"
#include "shell/globals.h"
#include "transfer/extend_protocole.h"

namespace brevlink::python {

namespace {

constexpr int64_t kTopAddress = 0xFFFF;  // addresses are 16 bits on the line

void Check(const char* name, int64_t value, int64_t min, int64_t max) {
  if (value < min || value > max)
    throw py::value_error(std::string(name) + " must be " + std::to_string(min) + " to " + std::to_string(max) +
                          ", not " + std::to_string(value));
}

// The progress sink of one transfer: turns the component's percentages into
// (done_bytes, total_bytes) for the Python callable.
class ProgressCallable : public Dispatch {
 public:
  static constexpr const char* kMethod = "Update";
  ProgressCallable(py::object fn, int64_t total) : fn_(std::move(fn)), total_(total) {}
  ~ProgressCallable() override {
    py::gil_scoped_acquire gil;
    fn_ = py::object();
  }

  Variant Invoke(std::string_view name, CallKind kind, Args args) override {
    if (name != kMethod || kind != CallKind::Method || args.size() != 1) return Dispatch::Invoke(name, kind, args);
    const double percent = args[0].ToDouble();
    const double clamped = std::isfinite(percent) ? std::fmin(std::fmax(percent, 0.0), 100.0) : 0.0;
    Report(static_cast<int64_t>(std::llround(clamped * static_cast<double>(total_) / 100.0)));
    return {};
  }

  // The last call, done == total, if the transfer's own steps did not make it.
  void Finish() {
    if (last_ != total_) Report(total_);
  }

 private:
  void Report(int64_t done) {
    if (done == last_) return;
    last_ = done;
    IntoPython([&] { fn_(done, total_); });
  }

  py::object fn_;
  int64_t total_;
  int64_t last_ = -1;
};

// Pushes a progress sink for the length of one transfer.
class ProgressScope {
 public:
  ProgressScope(Protocole& p, const std::shared_ptr<ProgressCallable>& sink) : p_(p), active_(sink != nullptr) {
    if (active_) p_.ProgressEnter(sink, ProgressCallable::kMethod);
  }
  ~ProgressScope() {
    if (active_ && !p_.ProgressStack.empty()) (void)p_.ProgressLeave();
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  Protocole& p_;
  bool active_;
};

std::shared_ptr<ProgressCallable> SinkFor(const py::object& progress, int64_t total) {
  if (progress.is_none()) return nullptr;
  if (!PyCallable_Check(progress.ptr())) throw py::type_error("progress must be a callable taking (done_bytes, total_bytes)");
  return std::make_shared<ProgressCallable>(progress, total);
}

// After Python code raised in the middle of a transfer: the answers still
// pending are collected and late checking is switched off, so that the next
// call starts on a clear line, as after a transfer that ended.
void Settle(Protocole& p) {
  if (p.WritePending) (void)p.CheckWritePendingAnswer();
  if (p.ReadPending) {
    TB ignored;
    (void)p.CheckReadPendingAnswer(ignored);
  }
  p.WriteLateCheck(false);
  p.ReadLateCheck(false);
}

template <typename F>
auto Settled(Protocole& p, F&& f) {
  try {
    return f();
  } catch (const PythonRaised&) {
    Settle(p);
    throw;
  }
}

py::bytes BytesOf(const TB& tb) { return py::bytes(reinterpret_cast<const char*>(tb.data()), tb.size()); }

cli::GlobalOptions ToGlobal(const LinkOptions& o) {
  cli::GlobalOptions g;
  g.port = o.port;
  g.device = o.device;
  g.sim = o.sim;
  g.baud = o.baud;
  g.equipment = o.equipment;
  g.late = o.late;
  g.trace = o.trace;
  return g;
}

}  // namespace

Link::Link(const LinkOptions& options) : options_(options) {
  const int chosen = (options.port ? 1 : 0) + (options.device ? 1 : 0) + (options.sim ? 1 : 0);
  if (chosen > 1) throw py::value_error("port, device and sim choose the link: give one of them");
  if (options.port) Check("port", *options.port, 1, 32767);
  if (options.device && options.device->empty()) throw py::value_error("device must be a path, not ''");
  Check("baud", options.baud, 1, 4000000);
  Check("equipment", options.equipment, 0, 255);
  try {
    session_ = Released([&] {
      std::lock_guard lock(EnvironmentLock());
      EnsureStarted();
      return std::make_unique<cli::Session>(ToGlobal(options));
    });
  } catch (const cli::ComponentFailure& e) {
    RaiseFailure(e.failure, FailureContext::Open);
  } catch (const cli::UsageError& e) {
    throw py::value_error(e.what());
  }
  path_ = session_->device_path();
  port_ = session_->port_number();
}

Link::~Link() {
  if (!session_) return;
  try {
    if (Py_IsInitialized()) {
      py::gil_scoped_release nogil;
      std::lock_guard lock(mu_);
      std::lock_guard env(EnvironmentLock());
      session_.reset();
    } else {
      session_.reset();
    }
  } catch (...) {
    // a failing close at release changes nothing any more
  }
}

template <typename F>
auto Link::Run(F&& f) {
  if (busy_.load() == std::this_thread::get_id())
    throw std::runtime_error("the link is busy: a call from inside its own callback");
  try {
    return Released([&] {
      std::lock_guard lock(mu_);
      if (!session_) throw py::value_error("the link is closed");
      struct Holder {
        std::atomic<std::thread::id>& busy;
        explicit Holder(std::atomic<std::thread::id>& b) : busy(b) { busy = std::this_thread::get_id(); }
        ~Holder() { busy = std::thread::id(); }
      } holder(busy_);
      EnsureStarted();
      return f(*session_);
    });
  } catch (const cli::ComponentFailure& e) {
    RaiseFailure(e.failure);
  }
}

py::object Link::Status() {
  struct Report {
    std::string text;
    cli::Json fields;
  };
  Report r = Run([](cli::Session& s) {
    s.Check(s.p().ReadAutoError());
    char* buf = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    if (!f) throw std::bad_alloc();
    cli::Output out(false, f);
    cli::AddStatusReport(*s.p().AE(), out);
    std::fclose(f);
    Report report{std::string(buf, size), *out.result().Find("status")};
    std::free(buf);
    while (!report.text.empty() && report.text.back() == '\n') report.text.pop_back();
    return report;
  });
  return py::module_::import("brevlink._status").attr("Status")(r.text, FromJson(r.fields));
}

py::bytes Link::Info(int64_t block) {
  Check("block", block, 0, 255);
  TB tb = Run([&](cli::Session& s) {
    TB out;
    s.Check(s.p().GetInfo(out, static_cast<uint8_t>(block)));
    return out;
  });
  return BytesOf(tb);
}

py::bytes Link::Read(int64_t location, int64_t address, int64_t length, const py::object& progress) {
  Check("location", location, 0, 255);
  Check("address", address, 0, kTopAddress);
  Check("length", length, 1, kTopAddress + 1 - address);
  auto sink = SinkFor(progress, length);
  TB tb = Run([&](cli::Session& s) {
    TB out;
    Protocole& p = s.p();
    Settled(p, [&] {
      ProgressScope scope(p, sink);
      // Plain addresses, as the tool reads.
      s.Check(p.Extend->CopyZRPDataToTB(out, static_cast<uint8_t>(location), static_cast<int32_t>(address),
                                        static_cast<int32_t>(length), false, 1));
      if (sink) sink->Finish();
    });
    return out;
  });
  // The component returns the whole block or a failure; anything else would
  // be a short block taken for the whole.
  if (static_cast<int64_t>(tb.size()) != length)
    throw std::runtime_error("read returned " + std::to_string(tb.size()) + " bytes of " + std::to_string(length));
  return BytesOf(tb);
}

void Link::Write(int64_t location, int64_t address, const py::handle& data, bool verify, int64_t max_address,
                 const py::object& progress) {
  Check("location", location, 0, 255);
  Check("address", address, 0, kTopAddress);
  Check("max_address", max_address, 0, kTopAddress);
  const TB tb = python::BytesOf(data, "data");
  auto sink = SinkFor(progress, static_cast<int64_t>(tb.size()));
  const int64_t differs = Run([&](cli::Session& s) -> int64_t {
    Protocole& p = s.p();
    Settled(p, [&] {
      ProgressScope scope(p, sink);
      s.Check(p.Extend->CopyTBToZRPData(static_cast<uint8_t>(location), static_cast<int32_t>(address), tb,
                                        static_cast<int32_t>(max_address), false, 1));
      if (sink) sink->Finish();
    });
    if (!verify || tb.empty()) return -1;
    TB back;
    s.Check(p.Extend->CopyZRPDataToTB(back, static_cast<uint8_t>(location), static_cast<int32_t>(address),
                                      static_cast<int32_t>(tb.size()), false, 1));
    return cli::FirstDifference(tb.bytes(), back.bytes());
  });
  if (differs >= 0) {
    char where[16];
    std::snprintf(where, sizeof where, "0x%04llX", static_cast<long long>(address + differs));
    RaiseVerifyError(address + differs, std::string("verify: first difference at address ") + where);
  }
}

void Link::Move(int64_t location, int64_t source, int64_t destination, int64_t length) {
  Check("location", location, 0, 255);
  Check("source", source, 0, kTopAddress);
  Check("destination", destination, 0, kTopAddress);
  Check("length", length, 1, kTopAddress + 1 - std::max(source, destination));
  Run([&](cli::Session& s) {
    s.Check(s.p().Extend->MoveData(static_cast<uint8_t>(location), static_cast<int32_t>(source),
                                   static_cast<int32_t>(destination), static_cast<int32_t>(length)));
    return 0;
  });
}

int Link::Execute(int64_t location, int64_t address, bool high_priority) {
  Check("location", location, 0, 255);
  Check("address", address, 0, kTopAddress);
  return Run([&](cli::Session& s) {
    uint8_t group = 0;
    // ret, Relative and Virtual 0: plain code at a plain address, run once.
    s.Check(s.p().Execute(group, 0, 0, 0, static_cast<uint8_t>(location), static_cast<int32_t>(address), 1,
                          high_priority));
    return static_cast<int>(group);
  });
}

void Link::KillGroup(int64_t group) {
  Check("group", group, 0, 255);
  Run([&](cli::Session& s) {
    s.Check(s.p().KillGroup(static_cast<uint8_t>(group), 1));
    return 0;
  });
}

void Link::Suspend(int64_t ms, bool all) {
  Check("ms", ms, 0, 32767);
  Run([&](cli::Session& s) {
    s.Check(s.p().Suspend(all ? 1 : 0, 1, static_cast<int16_t>(ms)));
    return 0;
  });
}

void Link::Reset(bool flash) {
  Run([&](cli::Session& s) {
    // The device does not answer a reset; the status is that of any answer
    // still pending.
    s.Check(s.p().ResetCPU(!flash));
    return 0;
  });
}

void Link::Close() {
  if (busy_.load() == std::this_thread::get_id())
    throw std::runtime_error("the link is busy: a call from inside its own callback");
  std::unique_ptr<cli::Session> session;
  try {
    // The link's lock before the environment's, in the order of a call whose
    // callback opens or closes another link.
    Released([&] {
      std::lock_guard lock(mu_);
      std::lock_guard env(EnvironmentLock());
      if (!session_) return;
      session = std::move(session_);
      closed_ = true;
      EnsureStarted();
      session->Close();
    });
  } catch (const cli::ComponentFailure& e) {
    Released([&] { session.reset(); });
    RaiseFailure(e.failure);
  }
  Released([&] { session.reset(); });
}

}  // namespace brevlink::python
