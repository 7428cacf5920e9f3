// Link: the everyday API, one link to one device through the library's Link
// (the same opening, port mapping, error object and messages as the brevlink
// command line), with a simulator of its own for sim=True.
//
// A link may be used from any Python thread, one call at a time (calls from
// several threads wait for each other); every call runs with the GIL
// released. A call made on a link from inside its own progress callable is
// refused with RuntimeError instead of waiting forever.
//
// Reads and writes go through the resilient transfer, as the tool's do.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "link/link.h"
#include "sim/pty_simulator.h"

namespace brevlink::python {

namespace py = pybind11;

struct Outcome;

// ValueError "<name> must be <min> to <max>, not <value>" outside the range.
void CheckRange(const char* name, int64_t value, int64_t min, int64_t max);

class Link {
 public:
  // Opens the link `options` describe; with `sim`, on a simulated device of
  // its own, started for this link and stopped with it.
  Link(LinkOptions options, bool sim);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  py::object Status();
  py::bytes Info(int64_t block);
  // `resume`: None for one plain call of the copy engine (the tool's
  // --no-resume), else the resume limit (--resume N).
  py::bytes Read(int64_t location, int64_t address, int64_t length, const py::object& resume,
                 const py::object& progress);
  void Write(int64_t location, int64_t address, const py::handle& data, bool verify, int64_t max_address,
             const py::object& resume, const py::object& progress);
  void Move(int64_t location, int64_t source, int64_t destination, int64_t length);
  int Execute(int64_t location, int64_t address, bool high_priority);
  void KillGroup(int64_t group);
  void Suspend(int64_t ms, bool all);
  void Reset(bool flash);
  void Close();

  bool closed() const { return closed_; }
  const std::string& path() const { return path_; }
  int port() const { return port_; }
  int64_t baud() const { return options_.baud; }
  int64_t equipment() const { return int64_t{options_.equipment}; }
  // brevlink.Transfer of the last read or write; None before the first.
  py::object last_transfer() const { return last_transfer_; }

 private:
  template <typename F>
  auto Run(F&& f);
  // f(), which runs a transfer; when Python code stopped it, last_transfer
  // is set from `stopped` before the exception goes on.
  template <typename F>
  auto StopsWith(std::optional<Outcome>& stopped, const char* operation, int64_t address, int64_t length, F&& f);

  LinkOptions options_;
  std::unique_ptr<sim::PtySimulator> sim_;
  std::unique_ptr<brevlink::Link> link_;  // under mu_
  std::string path_;
  int port_ = 0;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::atomic<std::thread::id> busy_{};
  py::object last_transfer_ = py::none();  // GIL held
};

}  // namespace brevlink::python
