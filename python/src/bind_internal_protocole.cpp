// brevlink.InternalProtocole: the encoder (Protocole.Internal).
#include <pybind11/pybind11.h>

#include "internal/internal_protocole.h"
#include "python/src/object_model_support.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

// Binds the encoders that write a device command into a bytearray instead of sending it. Filling
// adapts each encoder from its member pointer alone, so the argument names listed here are the
// only description of the order Python sees. No encoder argument has a default, so callers must
// give them all. Dispatch must be registered before this function runs.
void BindInternalProtocole(py::module_& m) {
  py::class_<InternalProtocole, Dispatch, std::shared_ptr<InternalProtocole>> internal(
      m, "InternalProtocole", "Device commands encoded into byte arrays instead of being sent (Internal).");
  internal.def("SetError", SetErrorOf<InternalProtocole>(), "aErrNo"_a, "aDescr"_a = "");
  // Each encoder fills its first argument, a bytearray.
  internal.def("CreateInternalCopy", Filling(&InternalProtocole::CreateInternalCopy), "tb"_a, "BitPacked16"_a,
               "ClearBefore"_a, "Virtual"_a, "validation"_a, "LocationDest"_a, "AddressDest"_a, "Step"_a, "Length"_a,
               "LocationSource"_a, "AddressSource"_a);
  internal.def("CreateInternalExecute", Filling(&InternalProtocole::CreateInternalExecute), "tb"_a, "ret"_a,
               "Relative"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Iterate"_a, "HighPriority"_a);
  internal.def("CreateInternalExecuteImmediateByGroup",
               Filling(&InternalProtocole::CreateInternalExecuteImmediateByGroup), "tb"_a, "validation"_a, "Location"_a,
               "Address"_a, "HighPriority"_a, "Iterate"_a, "TBData"_a);
  internal.def("CreateInternalEndRet", Filling(&InternalProtocole::CreateInternalEndRet), "tb"_a, "validation"_a);
  // The keyword is BitPacket16 here but BitPacked16 for copy and write. These spellings are part
  // of the Python interface, and changing one breaks callers that pass it by name.
  internal.def("CreateInternalRead", Filling(&InternalProtocole::CreateInternalRead), "tb"_a, "BitPacket16"_a,
               "Sequencial"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a, "Length"_a,
               "Iterate"_a);
  internal.def("CreateInternalSuspend", Filling(&InternalProtocole::CreateInternalSuspend), "tb"_a, "All"_a,
               "validation"_a, "TimeValue"_a);
  internal.def("CreateInternalTestDirect", Filling(&InternalProtocole::CreateInternalTestDirect), "tb"_a, "Equal"_a,
               "Greater"_a, "Lower"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a, "TBData"_a);
  // Compares two device locations over Length, where the direct test takes its comparison bytes in
  // TBData. The method name has a capital D, unlike Protocole's TestIndirect.
  internal.def("CreateInternalTestInDirect", Filling(&InternalProtocole::CreateInternalTestInDirect), "tb"_a, "Equal"_a,
               "Greater"_a, "Lower"_a, "validation"_a, "Location1"_a, "Address1"_a, "Step"_a, "Length"_a, "Location2"_a,
               "Address2"_a);
  internal.def("CreateInternalWrite", Filling(&InternalProtocole::CreateInternalWrite), "tb"_a, "BitPacked16"_a,
               "ClearBefore"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a, "TBData"_a);
  internal.def("CreateInternalResetCPU", Filling(&InternalProtocole::CreateInternalResetCPU), "tb"_a, "NoFlash"_a);
  internal.def("CreateInternalKillGroup", Filling(&InternalProtocole::CreateInternalKillGroup), "tb"_a, "Groupe"_a,
               "validation"_a);
}

}  // namespace brevlink::python
