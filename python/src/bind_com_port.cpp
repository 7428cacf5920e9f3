// brevlink.ComPort: the serial link under a Protocole (Protocole.Com).
#include <pybind11/pybind11.h>

#include "python/src/object_model_support.h"
#include "serial/com_port.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

// Passes Python calls on the serial link to a ComPort, with the lambdas running each port call
// through Locked. Calls that open, close, select or test a port also take the environment lock, in
// that order: Locked outside, the environment lock inside. Bytes to send are converted before
// Locked is entered, and received bytes become a Python object after it has returned. No
// constructor is bound, so a link reaches Python only from the C++ side.
void BindComPort(py::module_& m) {
  py::class_<ComPort, Dispatch, std::shared_ptr<ComPort>> com(m, "ComPort", "The serial link under a Protocole (Com).");
  Field(com, "bConnectionCancelled", &ComPort::bConnectionCancelled);
  Field(com, "bModemConnected", &ComPort::bModemConnected);
  com.def("Destroy", [](ComPort& c) { Locked([&] { c.Destroy(); }); })
      .def("SetError", SetErrorOf<ComPort>(), "aErrNo"_a, "aDescr"_a = "")
      .def("IsFullDuplex", [](ComPort& c) { return Locked([&] { return c.IsFullDuplex(); }); })
      .def("ComOpen",
           [](ComPort& c) {
             return Locked([&] {
               // The guard lives until ComOpen has returned its result, so the whole opening runs
               // under the environment lock.
               std::lock_guard env(EnvironmentLock());
               return c.ComOpen();
             });
           })
      .def("ComClose",
           [](ComPort& c) {
             return Locked([&] {
               std::lock_guard env(EnvironmentLock());
               return c.ComClose();
             });
           })
      .def(
          "ComEnvoi",
          [](ComPort& c, const py::handle& tb, bool Flush) {
            // Converting first means that an argument In rejects raises its error before the port
            // is touched.
            TB bytes = In(tb);
            return Locked([&] { return c.ComEnvoi(bytes, Flush); });
          },
          "tb"_a, "Flush"_a = true)
      .def("InBufferCount", [](ComPort& c) { return Locked([&] { return c.InBufferCount(); }); })
      .def(
          "GetInput",
          [](ComPort& c, int32_t Size) {
            TB tb = Locked([&] { return c.GetInput(Size); });
            // The size is passed along, so zero bytes in the input don't end the result early;
            // py::bytes makes its own copy, and tb can go out of scope.
            return py::bytes(reinterpret_cast<const char*>(tb.data()), tb.size());
          },
          "Size"_a = 0)
      .def_property(
          "BaudRate", [](ComPort& c) { return Locked([&] { return c.BaudRate(); }); },
          [](ComPort& c, int32_t v) { Locked([&] { c.BaudRate(v); }); })
      .def_property(
          "ComPort", [](ComPort& c) { return Locked([&] { return c.GetComPort(); }); },
          [](ComPort& c, int16_t v) {
            Locked([&] {
              // Choosing another port takes the environment lock as opening does, while the
              // BaudRate setter above runs under Locked alone.
              std::lock_guard env(EnvironmentLock());
              c.LetComPort(v);
            });
          })
      .def_property_readonly("Settings", [](ComPort& c) { return Locked([&] { return c.Settings(); }); })
      .def(
          "TestCom",
          [](ComPort& c, int16_t ComNo) {
            return Locked([&] {
              std::lock_guard env(EnvironmentLock());
              return c.TestCom(ComNo);
            });
          },
          "ComNo"_a);
}

}  // namespace brevlink::python
