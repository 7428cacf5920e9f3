// brevlink.Simulator: the project's simulated device on a pseudo-terminal, for
// scripts that test their own device handling without a device (and for this
// module's tests). It serves on its own thread; open it with
// brevlink.open(device=sim.path).
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "python/src/py_object.h"
#include "python/src/python_calls.h"
#include "sim/pty_simulator.h"
#include "sim/ser2net_server.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

namespace {

class Simulator {
 public:
  Simulator(int64_t rate, int64_t device) {
    if (rate < 0 || rate > 4000000) throw py::value_error("rate must be 0 (unpaced) to 4000000");
    if (device < 0 || device > 255) throw py::value_error("device must be 0 to 255");
    sim::SimulatorOptions o;
    o.line.rate = static_cast<uint32_t>(rate);
    o.device.device_number = static_cast<uint8_t>(device);
    o.record = false;  // a script may run it for long
    sim_ = std::make_unique<sim::PtySimulator>(o);
    Released([&] { sim_->Start(); });
  }
  ~Simulator() { Stop(); }

  void Stop() {
    if (!sim_) return;
    py::gil_scoped_release nogil;
    sim_->Stop();
    sim_.reset();
  }
  sim::PtySimulator& Sim() {
    if (!sim_) throw py::value_error("the simulator is stopped");
    return *sim_;
  }
  std::unique_ptr<sim::PtySimulator> sim_;
};

void Address(int64_t location, int64_t address) {
  if (location < 0 || location > 255) throw py::value_error("location must be 0 to 255");
  if (address < 0 || address > 0xFFFF) throw py::value_error("address must be 0 to 0xFFFF");
}

}  // namespace

void BindSimulator(py::module_& m) {
  py::class_<Simulator>(m, "Simulator", R"(Simulator(rate=115200, device=0)

A simulated ZRP device served on a pseudo-terminal from its own thread, the
same one as `brevlink --sim` and brevlink-sim: open it with
brevlink.open(device=sim.path). `rate` paces its line (0: unpaced),
`device` is the device number it answers to. A context manager; stop()
ends it.)")
      .def(py::init<int64_t, int64_t>(), "rate"_a = 115200, "device"_a = 0)
      .def_property_readonly("path", [](Simulator& s) { return s.Sim().slave_path(); },
                             "The terminal to open.")
      .def(
          "peek",
          [](Simulator& s, int64_t location, int64_t address, int64_t length) {
            Address(location, address);
            if (length < 0 || length > 0x10000) throw py::value_error("length must be 0 to 65536");
            sim::Bytes b = s.Sim().Peek(static_cast<uint8_t>(location), static_cast<uint16_t>(address),
                                        static_cast<size_t>(length));
            return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
          },
          "location"_a, "address"_a, "length"_a, "The device's memory, as it is now (addresses wrap).")
      .def(
          "poke",
          [](Simulator& s, int64_t location, int64_t address, const py::handle& data) {
            Address(location, address);
            TB tb = BytesOf(data, "data");
            s.Sim().Poke(static_cast<uint8_t>(location), static_cast<uint16_t>(address), tb.bytes());
          },
          "location"_a, "address"_a, "data"_a, "Sets the device's memory, as a preload does.")
      .def(
          "ignore_next_frames", [](Simulator& s, int n) { s.Sim().IgnoreNextFrames(n); }, "n"_a,
          "The device stays silent for the next `n` frames it receives.")
      .def("stop", &Simulator::Stop, "Stops the device and closes its terminal; a second stop does nothing.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Simulator& s, py::args) { s.Stop(); });

  // For the tests of network device names: a real ser2net in front of a
  // terminal, as the project's own network tests run it.
  py::class_<sim::Ser2NetServer>(m, "_Ser2Net")
      .def(py::init([](const std::string& path, bool raw) {
             if (!sim::Ser2NetServer::Available()) throw py::value_error("ser2net is not installed");
             return Released([&] {
               return std::make_unique<sim::Ser2NetServer>(
                   std::vector<std::string>{path},
                   raw ? sim::Ser2NetServer::Accepter::Raw : sim::Ser2NetServer::Accepter::Rfc2217);
             });
           }),
           "path"_a, "raw"_a = false)
      .def_property_readonly("url", [](const sim::Ser2NetServer& s) { return s.url(); })
      .def_static("available", &sim::Ser2NetServer::Available);
}

}  // namespace brevlink::python
