// brevlink.AutoErrors: the decoded status report (Protocole.mAE).
#include <pybind11/pybind11.h>

#include "autoerrors/auto_errors.h"
#include "python/src/object_model_support.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

// Exposes the fields of the decoded status report to Python as attributes of the same names, then
// adds the two calls that set an error and fetch its text. The report is held by shared_ptr, so
// Python references and C++ owners can share one object. Dispatch is named as the base class, and
// pybind11 needs that class registered before this function runs. No constructor is bound here, so
// Python code can't create a report by calling the class.
void BindAutoErrors(py::module_& m) {
  py::class_<AutoErrors, Dispatch, std::shared_ptr<AutoErrors>> ae(m, "AutoErrors",
                                                                   "The device's status report, decoded (mAE).");
// One macro argument serves twice: #name becomes the Python attribute string and &AutoErrors::name
// the member pointer, so the two spellings can't drift apart.
#define BREVLINK_AE_FIELD(name) Field(ae, #name, &AutoErrors::name)
  BREVLINK_AE_FIELD(ZRPError);
  BREVLINK_AE_FIELD(AE_TimeOut);
  BREVLINK_AE_FIELD(AE_Nothing);
  BREVLINK_AE_FIELD(AE_StartupEnd);
  BREVLINK_AE_FIELD(AE_UserConnected);
  BREVLINK_AE_FIELD(AE_DisconnectGroup);
  BREVLINK_AE_FIELD(AE_CommandWorking);
  BREVLINK_AE_FIELD(AE_LastPacket);
  BREVLINK_AE_FIELD(AE_FirstPacket);
  BREVLINK_AE_FIELD(AE_ErrorCount);
  BREVLINK_AE_FIELD(AE_OtherErrors);
  BREVLINK_AE_FIELD(AE_Info);
  BREVLINK_AE_FIELD(AE_UARTNo);
  BREVLINK_AE_FIELD(AE_UARTError);
  BREVLINK_AE_FIELD(AE_ReadExclusive);
  BREVLINK_AE_FIELD(AE_WriteExclusive);
  BREVLINK_AE_FIELD(AE_ReadStackFull);
  BREVLINK_AE_FIELD(AE_WriteStackFull);
  BREVLINK_AE_FIELD(AE_BadPCCommand);
  BREVLINK_AE_FIELD(AE_PermissionDenied);
  BREVLINK_AE_FIELD(AE_ErasingFLASHError);
  BREVLINK_AE_FIELD(AE_ProgrammingFLASHError);
  BREVLINK_AE_FIELD(AE_FlashError);
  BREVLINK_AE_FIELD(AE_NoGroupFree);
  BREVLINK_AE_FIELD(AE_BadGroupCommand);
  BREVLINK_AE_FIELD(AE_IsErasingFLASH);
  BREVLINK_AE_FIELD(AE_IsProgrammingFlash);
  BREVLINK_AE_FIELD(AE_ReadStackSuspended);
  BREVLINK_AE_FIELD(AE_JTAGmode);
  BREVLINK_AE_FIELD(AE_LastTestResult);
  BREVLINK_AE_FIELD(AE_LastCommandExecuted);
  BREVLINK_AE_FIELD(AE_ExecFlash1);
  BREVLINK_AE_FIELD(AE_ExecFlash2);
  BREVLINK_AE_FIELD(AE_CommandRunning);
  BREVLINK_AE_FIELD(AE_ExecGroupNo);
  BREVLINK_AE_FIELD(AE_ReadError);
  BREVLINK_AE_FIELD(AE_LastAENotSend);
  // While this field is false, TranslateVirtualAddress returns at once and leaves the location and
  // address as they were.
  BREVLINK_AE_FIELD(AE_IsInKernel);
  BREVLINK_AE_FIELD(AE_IsCopying);
#undef BREVLINK_AE_FIELD
  ae.def("SetError", SetErrorOf<AutoErrors>(), "aErrNo"_a, "aDescr"_a = "").def("GetErrorString", [](AutoErrors& o) {
    return Locked([&] { return o.GetErrorString(); });
  });
}

}  // namespace brevlink::python
