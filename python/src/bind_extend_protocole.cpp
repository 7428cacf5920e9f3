// brevlink.ExtendProtocole: the bulk copies (Protocole.Extend).
#include <pybind11/pybind11.h>

#include "python/src/object_model_support.h"
#include "transfer/extend_protocole.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

// Binds the block transfers between Python byte objects and device memory, along with the move of
// a block within one location. Data going to the device is converted to a TB before Locked is
// entered; data coming back goes through Filling, which puts it into the caller's tb argument. No
// constructor is bound here.
void BindExtendProtocole(py::module_& m) {
  py::class_<ExtendProtocole, Dispatch, std::shared_ptr<ExtendProtocole>>(
      m, "ExtendProtocole", "Blocks of any length between byte arrays and device memory (Extend).")
      .def("SetError", SetErrorOf<ExtendProtocole>(), "aErrNo"_a, "aDescr"_a = "")
      .def(
          "CopyTBToZRPData",
          [](ExtendProtocole& e, uint8_t Location, int32_t Address, const py::handle& tb, int32_t MaxAdress,
             bool Virtual, uint8_t Step) {
            // The TB is a local that outlives the Locked call, so it stays valid for the whole
            // transfer.
            TB bytes = In(tb);
            return Locked([&] { return e.CopyTBToZRPData(Location, Address, bytes, MaxAdress, Virtual, Step); });
          },
          "Location"_a, "Address"_a, "tb"_a, "MaxAdress"_a, "Virtual"_a = true, "Step"_a = 1)
      .def("CopyZRPDataToTB", Filling(&ExtendProtocole::CopyZRPDataToTB), "tb"_a, "Location"_a, "Address"_a, "Length"_a,
           "Virtual"_a = true, "Sequential"_a = 1)
      .def(
          "MoveData",
          [](ExtendProtocole& e, uint8_t Location, int32_t AddressSource, int32_t AddressDest, int32_t Length) {
            return Locked([&] { return e.MoveData(Location, AddressSource, AddressDest, Length); });
          },
          "Location"_a, "AddressSource"_a, "AddressDest"_a, "Length"_a);
}

}  // namespace brevlink::python
