#include "python/src/link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "link/hex_dump.h"
#include "link/transfer_end.h"
#include "python/src/failures.h"
#include "python/src/json_value.h"
#include "python/src/py_object.h"
#include "python/src/python_calls.h"
#include "shell/globals.h"
#include "transfer/resilient_transfer.h"

namespace brevlink::python {

void CheckRange(const char* name, int64_t value, int64_t min, int64_t max) {
  if (value < min || value > max)
    throw py::value_error(std::string(name) + " must be " + std::to_string(min) + " to " + std::to_string(max) +
                          ", not " + std::to_string(value));
}

namespace {

constexpr int64_t kTopAddress = 0xFFFF;  // addresses are 16 bits on the line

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

  // The bytes last reported done; -1 before the first report.
  int64_t done() const { return last_; }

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

std::shared_ptr<ProgressCallable> SinkFor(const py::object& progress, int64_t total) {
  if (progress.is_none()) return nullptr;
  if (!PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be a callable taking (done_bytes, total_bytes)");
  return std::make_shared<ProgressCallable>(progress, total);
}

// After Python code raised in the middle of a transfer: the answers still
// pending are collected and late checking is switched off, so that the next
// call starts on a clear line, as after a transfer that ended.
void Settle(Protocole& p) {
  (void)p.DrainPendingAnswers();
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

// resume=N as --resume N, resume=None as --no-resume (one plain copy).
ResilientOptions TransferOptions(const py::object& resume) {
  ResilientOptions o;
  if (resume.is_none()) {
    o.resume = false;
    return o;
  }
  // A bool would be taken for 0 or 1 resumptions; None says "no resume".
  if (py::isinstance<py::bool_>(resume) || !py::isinstance<py::int_>(resume))
    throw py::type_error("resume must be an int (resumptions in a row without a byte confirmed) or None");
  const auto limit = resume.cast<int64_t>();
  CheckRange("resume", limit, 0, 1000);
  o.resume_limit = static_cast<int32_t>(limit);
  return o;
}

}  // namespace

// A read or write as it ended, taken from the link before the GIL is held
// again.
struct Outcome {
  ResilientResult r;
  Json line;
  std::string summary;
  std::optional<Failure> failure;
  std::optional<std::string> verify_message;
  int64_t differs = -1;  // the first differing address of a failed verify
};

namespace {

// The ending of a transfer: its "line" summary, and the failure with how
// far the transfer got. Link lock held.
void Conclude(const brevlink::Link& link, int32_t address, Outcome& o) {
  TransferEnd end = link.Conclude(o.r, address);
  o.line = std::move(end.line);
  o.summary = std::move(end.summary);
  o.failure = std::move(end.failure);
  o.verify_message = std::move(end.mismatch);
  o.differs = end.mismatch_address;
}

// A transfer that Python code stopped from its progress callable (a
// KeyboardInterrupt, say): how far it had got, from its last report. `sent`:
// the bytes a write's progress last showed done; the engine counts a chunk
// done when the next is out, and the one before it is then acknowledged.
// Link lock held.
Outcome Stopped(const brevlink::Link& link, int32_t address, const TransferProgress& seen, int64_t sent = 0) {
  constexpr int64_t kChunk = 256;
  Outcome o;
  o.r.failure = kErrPythonRaised;
  o.r.status = 0;  // nothing for the ending to report: the exception is the failure
  o.r.confirmed = seen.confirmed;
  const int64_t checked = sent > kChunk ? (sent - kChunk) / kChunk * kChunk : 0;
  o.r.acknowledged = std::max({seen.acknowledged, seen.confirmed, checked});
  o.r.resume_address = static_cast<int32_t>(address + seen.confirmed);
  o.r.resends = seen.resends;
  o.r.resumptions = seen.resumptions;
  if (seen.frame_size > 0) o.r.frame_sizes.insert(seen.frame_size);
  Conclude(link, address, o);
  return o;
}

// Link.last_transfer of `o` (GIL held).
py::object TransferOf(const char* operation, int64_t address, int64_t length, const Outcome& o) {
  py::dict fields = FromJson(o.line).cast<py::dict>();
  fields["operation"] = operation;
  fields["address"] = address;
  fields["length"] = length;
  fields["complete"] = o.r.failure == 0 && !o.failure && !o.verify_message;
  fields["confirmed"] = o.r.confirmed;
  fields["acknowledged"] = std::max(o.r.acknowledged, o.r.confirmed);
  fields["interrupted"] = o.r.failure == kErrPythonRaised;
  fields["resume_address"] = o.r.resume_address;
  py::list sizes;
  for (int32_t size : o.r.frame_sizes) sizes.append(size);
  fields["frame_sizes"] = sizes;
  return py::module_::import("brevlink._transfer").attr("Transfer")(o.summary, fields);
}

// Raises the failure of `o`, if any (GIL held).
void RaiseOutcome(const Outcome& o) {
  const TransferPosition position{o.r.confirmed, o.r.resume_address};
  if (o.failure) RaiseFailure(*o.failure, FailureContext::Call, &position);
  if (o.verify_message) RaiseVerifyError(o.differs, *o.verify_message, &position);
}

}  // namespace

Link::Link(LinkOptions options, bool sim) : options_(std::move(options)) {
  LinkOptions& o = options_;
  try {
    link_ = Released([&] {
      std::lock_guard lock(EnvironmentLock());
      EnsureStarted();
      if (sim) {
        sim::SimulatorOptions so;
        so.device.device_number = o.equipment;
        so.line.rate = static_cast<uint32_t>(o.baud);
        sim_ = std::make_unique<sim::PtySimulator>(so);
        sim_->Start();
        o.path = sim_->slave_path();
        o.label = "the built-in simulator (" + sim_->slave_path() + ")";
      }
      return std::make_unique<brevlink::Link>(o);
    });
  } catch (const ComponentFailure& e) {
    RaiseFailure(e.failure, FailureContext::Open);
  } catch (const RateRefused& e) {
    throw py::value_error(std::string("baud: ") + e.what());
  }
  path_ = link_->path();
  port_ = link_->port_number();
}

Link::~Link() {
  if (!link_) return;
  try {
    if (Py_IsInitialized()) {
      py::gil_scoped_release nogil;
      std::lock_guard lock(mu_);
      std::lock_guard env(EnvironmentLock());
      link_.reset();
      sim_.reset();
    } else {
      link_.reset();
      sim_.reset();
    }
  } catch (...) {
    // a failing close at release changes nothing any more
  }
}

template <typename F>
auto Link::StopsWith(std::optional<Outcome>& stopped, const char* operation, int64_t address, int64_t length, F&& f) {
  try {
    return f();
  } catch (const py::error_already_set&) {
    // The exception a callable raised goes on unchanged; the link still says
    // how far the transfer got.
    if (stopped) last_transfer_ = TransferOf(operation, address, length, *stopped);
    throw;
  }
}

template <typename F>
auto Link::Run(F&& f) {
  if (busy_.load() == std::this_thread::get_id())
    throw std::runtime_error("the link is busy: a call from inside its own callback");
  try {
    return Released([&] {
      std::lock_guard lock(mu_);
      if (!link_) throw py::value_error("the link is closed");
      struct Holder {
        std::atomic<std::thread::id>& busy;
        explicit Holder(std::atomic<std::thread::id>& b) : busy(b) { busy = std::this_thread::get_id(); }
        ~Holder() { busy = std::thread::id(); }
      } holder(busy_);
      EnsureStarted();
      return f(*link_);
    });
  } catch (const ComponentFailure& e) {
    RaiseFailure(e.failure);
  }
}

py::object Link::Status() {
  StatusReport r = Run([](brevlink::Link& l) { return l.Status(); });
  std::string text;
  for (const std::string& line : r.lines) text += (text.empty() ? "" : "\n") + line;
  return py::module_::import("brevlink._status").attr("Status")(text, FromJson(r.fields));
}

py::bytes Link::Info(int64_t block) {
  CheckRange("block", block, 0, 255);
  TB tb = Run([&](brevlink::Link& l) { return l.Info(static_cast<uint8_t>(block)); });
  return BytesOf(tb);
}

py::bytes Link::Read(int64_t location, int64_t address, int64_t length, const py::object& resume,
                     const py::object& progress) {
  CheckRange("location", location, 0, 255);
  CheckRange("address", address, 0, kTopAddress);
  CheckRange("length", length, 1, kTopAddress + 1 - address);
  ResilientOptions options = TransferOptions(resume);
  auto sink = SinkFor(progress, length);
  TB tb;
  TransferProgress seen;
  options.on_progress = [&seen](const TransferProgress& t) { seen = t; };
  std::optional<Outcome> stopped;
  const Outcome outcome = StopsWith(stopped, "read", address, length, [&] {
    return Run([&](brevlink::Link& l) {
      Outcome o;
      Protocole& p = l.protocol();
      try {
        Settled(p, [&] {
          // A callable that raised may have left the transfer between pushing
          // a sink of its own and taking it off again: the scope puts the
          // stack back to the depth it had.
          std::optional<brevlink::Link::ProgressScope> scope;
          if (sink) scope.emplace(l, sink, ProgressCallable::kMethod);
          o.r = l.Read(static_cast<uint8_t>(location), static_cast<int32_t>(address), static_cast<int32_t>(length), tb,
                       options);
          if (sink && o.r.failure == 0) sink->Finish();
        });
      } catch (const PythonRaised&) {
        stopped = Stopped(l, static_cast<int32_t>(address), seen);
        throw;
      }
      Conclude(l, static_cast<int32_t>(address), o);
      return o;
    });
  });
  last_transfer_ = TransferOf("read", address, length, outcome);
  RaiseOutcome(outcome);
  // The transfer returns the whole block or a failure; anything else would
  // be a short block taken for the whole.
  if (static_cast<int64_t>(tb.size()) != length)
    throw std::runtime_error("read returned " + std::to_string(tb.size()) + " bytes of " + std::to_string(length));
  return BytesOf(tb);
}

void Link::Write(int64_t location, int64_t address, const py::handle& data, bool verify, int64_t max_address,
                 const py::object& resume, const py::object& progress) {
  CheckRange("location", location, 0, 255);
  CheckRange("address", address, 0, kTopAddress);
  CheckRange("max_address", max_address, 0, kTopAddress);
  ResilientOptions options = TransferOptions(resume);
  // Through the resilient transfer the verify mends what differs; without
  // it (resume=None), one plain read-back, as the tool's --no-resume.
  options.verify = verify && options.resume;
  const bool plain_verify = verify && !options.resume;
  const TB tb = python::BytesOf(data, "data");
  const auto total = static_cast<int64_t>(tb.size());
  auto sink = SinkFor(progress, total);
  TransferProgress seen;
  options.on_progress = [&seen](const TransferProgress& t) {
    if (!t.verifying) seen = t;
  };
  std::optional<Outcome> stopped;
  const Outcome outcome = StopsWith(stopped, "write", address, total, [&] {
    return Run([&](brevlink::Link& l) {
      Outcome o;
      Protocole& p = l.protocol();
      try {
        Settled(p, [&] {
          std::optional<brevlink::Link::ProgressScope> scope;  // as for a read
          if (sink) scope.emplace(l, sink, ProgressCallable::kMethod);
          o.r = l.Write(static_cast<uint8_t>(location), static_cast<int32_t>(address), tb,
                        static_cast<int32_t>(max_address), options);
          // A difference the verify found comes after every chunk was written.
          if (sink && (o.r.failure == 0 || o.r.failure == kErrVerifyDifference)) sink->Finish();
        });
      } catch (const PythonRaised&) {
        stopped = Stopped(l, static_cast<int32_t>(address), seen, sink ? sink->done() : 0);
        throw;
      }
      Conclude(l, static_cast<int32_t>(address), o);
      if (!plain_verify || o.failure || tb.empty()) return o;
      TB back;
      const ResilientResult r = l.Read(static_cast<uint8_t>(location), static_cast<int32_t>(address),
                                       static_cast<int32_t>(total), back, options);
      if (r.status != 0) {
        o.failure = l.FailureOf(r.status);
        o.failure->context = "the write completed; the verify failed, reading the bytes back";
        return o;
      }
      const int64_t at = FirstDifference(tb.bytes(), back.bytes());
      if (at >= 0) {
        o.verify_message = "verify: first difference at address " + HexAddress(address + at);
        o.differs = address + at;
        // What is surely in place ends where the difference begins.
        o.r.confirmed = at;
        o.r.resume_address = static_cast<int32_t>(address + at);
      }
      return o;
    });
  });
  last_transfer_ = TransferOf("write", address, total, outcome);
  RaiseOutcome(outcome);
}

void Link::Move(int64_t location, int64_t source, int64_t destination, int64_t length) {
  CheckRange("location", location, 0, 255);
  CheckRange("source", source, 0, kTopAddress);
  CheckRange("destination", destination, 0, kTopAddress);
  CheckRange("length", length, 1, kTopAddress + 1 - std::max(source, destination));
  Run([&](brevlink::Link& l) {
    l.Move(static_cast<uint8_t>(location), static_cast<int32_t>(source), static_cast<int32_t>(destination),
           static_cast<int32_t>(length));
    return 0;
  });
}

int Link::Execute(int64_t location, int64_t address, bool high_priority) {
  CheckRange("location", location, 0, 255);
  CheckRange("address", address, 0, kTopAddress);
  return Run([&](brevlink::Link& l) {
    return static_cast<int>(l.Execute(static_cast<uint8_t>(location), static_cast<int32_t>(address), high_priority));
  });
}

void Link::KillGroup(int64_t group) {
  CheckRange("group", group, 0, 255);
  Run([&](brevlink::Link& l) {
    l.KillGroup(static_cast<uint8_t>(group));
    return 0;
  });
}

void Link::Suspend(int64_t ms, bool all) {
  CheckRange("ms", ms, 0, 32767);
  Run([&](brevlink::Link& l) {
    l.Suspend(static_cast<int16_t>(ms), all);
    return 0;
  });
}

void Link::Reset(bool flash) {
  Run([&](brevlink::Link& l) {
    l.Reset(flash);
    return 0;
  });
}

void Link::Close() {
  if (busy_.load() == std::this_thread::get_id())
    throw std::runtime_error("the link is busy: a call from inside its own callback");
  std::unique_ptr<brevlink::Link> link;
  std::unique_ptr<sim::PtySimulator> sim;
  try {
    // The link's lock before the environment's, in the order of a call whose
    // callback opens or closes another link.
    Released([&] {
      std::lock_guard lock(mu_);
      std::lock_guard env(EnvironmentLock());
      if (!link_) return;
      link = std::move(link_);
      sim = std::move(sim_);
      closed_ = true;
      EnsureStarted();
      link->Close();
    });
  } catch (const ComponentFailure& e) {
    Released([&] {
      link.reset();
      sim.reset();
    });
    RaiseFailure(e.failure);
  }
  Released([&] {
    link.reset();
    sim.reset();
  });
}

}  // namespace brevlink::python
