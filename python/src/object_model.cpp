// The ported object model: the component's classes with their C++ names and
// arguments, for hosts ported from the original component.
//
//   d = brevlink.Dummy(); p = d.CreateInterface("Protocole")
//   p.Upgrade = host            # any object with Error.SetError(source, number, description)
//   p.Com.ComPort = 3
//   tb = bytearray(); status = p.Read(tb, 0, 0, 0, 1, 1, 0x100, 1, 16, 1)
//
// Byte arrays: arguments that the C++ operation only reads take any
// bytes-like object; those it fills (TB& out) take a bytearray, which is
// replaced in place. Numbers it hands back by reference (a group number, the
// progress record) come back as a tuple after the status. Every call runs
// with the GIL released and under the object model's lock. One file binds
// each class (bind_*.cpp); this one the factory and the failures.
#include <pybind11/pybind11.h>

#include "component/dummy.h"
#include "link/failure.h"
#include "python/src/object_model_support.h"
#include "python/src/py_object.h"
#include "shell/runtime_error.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

void BindObjectModel(py::module_& m) {
  // RuntimeErrors that leave an operation without a trap (a host's SetError
  // that fails, for one) reach Python as brevlink.Error with their number.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const RuntimeError& e) {
      py::object error = py::module_::import("brevlink._errors")
                             .attr("Error")(std::string("error ") + std::to_string(e.number()) + ": " + e.what(),
                                            "number"_a = e.number(), "description"_a = MeaningOf(e.number()));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    }
  });

  py::class_<Dispatch, std::shared_ptr<Dispatch>>(m, "_ComponentObject",
                                                  "An object of the component, reachable by member name.");

  py::class_<Dummy, Dispatch, std::shared_ptr<Dummy>>(m, "Dummy", "The factory control.")
      .def(py::init([] { return Locked([] { return std::make_shared<Dummy>(); }); }))
      .def(
          "CreateInterface",
          [](Dummy& d, const std::string& aObjectType) {
            return FromObject(Locked([&] { return d.CreateInterface(aObjectType); }));
          },
          "aObjectType"_a,
          "A new Protocole or DetectComs for \"Protocole\" or \"DetectComs\" (exact); None for any other text.");

  BindAutoErrors(m);
  BindComPort(m);
  BindExtendProtocole(m);
  BindInternalProtocole(m);
  BindProtocole(m);
  BindDiscovery(m);
}

}  // namespace brevlink::python
