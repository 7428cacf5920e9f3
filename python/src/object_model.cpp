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
// with the GIL released and under the object model's lock.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>

#include "autoerrors/auto_errors.h"
#include "component/dummy.h"
#include "discovery/combo_box.h"
#include "discovery/detect_coms.h"
#include "discovery/shared_connection.h"
#include "internal/internal_protocole.h"
#include "link/failure.h"
#include "protocol/protocole.h"
#include "python/src/py_object.h"
#include "python/src/python_calls.h"
#include "serial/com_port.h"
#include "shell/globals.h"
#include "shell/runtime_error.h"
#include "transfer/extend_protocole.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

namespace {

template <typename F>
auto Locked(F&& f) {
  return Released([&] {
    std::lock_guard lock(ObjectModelLock());
    EnsureStarted();
    return f();
  });
}

// A bytearray the operation fills: replaced in place by `tb`.
void Fill(const py::bytearray& out, const TB& tb) {
  if (PyByteArray_Resize(out.ptr(), static_cast<Py_ssize_t>(tb.size())) != 0) throw py::error_already_set();
  if (!tb.empty()) std::memcpy(PyByteArray_AsString(out.ptr()), tb.data(), tb.size());
}

TB In(const py::handle& data) { return BytesOf(data, "TBData"); }

// Binds a plain field of T read and written under the lock.
template <typename T, typename V, typename C>
void Field(C& cls, const char* name, V T::*member) {
  cls.def_property(
      name, [member](T& self) { return Locked([&] { return self.*member; }); },
      [member](T& self, V v) { Locked([&] { self.*member = v; }); });
}

// An owned object field of Protocole (mAE, Com, Extend, Internal).
template <typename V, typename C>
void OwnedField(C& cls, const char* name, std::shared_ptr<V> Protocole::*member) {
  cls.def_property(
      name, [member](Protocole& self) { return Locked([&] { return self.*member; }); },
      [member](Protocole& self, std::shared_ptr<V> v) { Locked([&] { self.*member = std::move(v); }); });
}

class ConnectionListView {};

}  // namespace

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

  py::class_<AutoErrors, Dispatch, std::shared_ptr<AutoErrors>> ae(m, "AutoErrors",
                                                                   "The device's status report, decoded (mAE).");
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
  BREVLINK_AE_FIELD(AE_IsInKernel);
  BREVLINK_AE_FIELD(AE_IsCopying);
#undef BREVLINK_AE_FIELD
  ae.def(
        "SetError", [](AutoErrors& o, int32_t aErrNo, const std::string& aDescr) {
          return Locked([&] { return o.SetError(aErrNo, aDescr); });
        },
        "aErrNo"_a, "aDescr"_a = "")
      .def("GetErrorString", [](AutoErrors& o) { return Locked([&] { return o.GetErrorString(); }); });

  py::class_<ComPort, Dispatch, std::shared_ptr<ComPort>> com(m, "ComPort", "The serial link under a Protocole (Com).");
  Field(com, "bConnectionCancelled", &ComPort::bConnectionCancelled);
  Field(com, "bModemConnected", &ComPort::bModemConnected);
  com.def("Destroy", [](ComPort& c) { Locked([&] { c.Destroy(); }); })
      .def(
          "SetError", [](ComPort& c, int32_t aErrNo, const std::string& aDescr) {
            return Locked([&] { return c.SetError(aErrNo, aDescr); });
          },
          "aErrNo"_a, "aDescr"_a = "")
      .def("IsFullDuplex", [](ComPort& c) { return Locked([&] { return c.IsFullDuplex(); }); })
      .def("ComOpen", [](ComPort& c) {
        return Locked([&] {
          std::lock_guard env(EnvironmentLock());
          return c.ComOpen();
        });
      })
      .def("ComClose", [](ComPort& c) {
        return Locked([&] {
          std::lock_guard env(EnvironmentLock());
          return c.ComClose();
        });
      })
      .def(
          "ComEnvoi",
          [](ComPort& c, const py::handle& tb, bool Flush) {
            TB bytes = In(tb);
            return Locked([&] { return c.ComEnvoi(bytes, Flush); });
          },
          "tb"_a, "Flush"_a = true)
      .def("InBufferCount", [](ComPort& c) { return Locked([&] { return c.InBufferCount(); }); })
      .def(
          "GetInput",
          [](ComPort& c, int32_t Size) {
            TB tb = Locked([&] { return c.GetInput(Size); });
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

  py::class_<ExtendProtocole, Dispatch, std::shared_ptr<ExtendProtocole>>(
      m, "ExtendProtocole", "Blocks of any length between byte arrays and device memory (Extend).")
      .def(
          "SetError", [](ExtendProtocole& e, int32_t aErrNo, const std::string& aDescr) {
            return Locked([&] { return e.SetError(aErrNo, aDescr); });
          },
          "aErrNo"_a, "aDescr"_a = "")
      .def(
          "CopyTBToZRPData",
          [](ExtendProtocole& e, uint8_t Location, int32_t Address, const py::handle& tb, int32_t MaxAdress,
             bool Virtual, uint8_t Step) {
            TB bytes = In(tb);
            return Locked([&] { return e.CopyTBToZRPData(Location, Address, bytes, MaxAdress, Virtual, Step); });
          },
          "Location"_a, "Address"_a, "tb"_a, "MaxAdress"_a, "Virtual"_a = true, "Step"_a = 1)
      .def(
          "CopyZRPDataToTB",
          [](ExtendProtocole& e, py::bytearray tb, uint8_t Location, int32_t Address, int32_t Length, bool Virtual,
             uint8_t Sequential) {
            TB out;
            const int32_t status =
                Locked([&] { return e.CopyZRPDataToTB(out, Location, Address, Length, Virtual, Sequential); });
            Fill(tb, out);
            return status;
          },
          "tb"_a, "Location"_a, "Address"_a, "Length"_a, "Virtual"_a = true, "Sequential"_a = 1)
      .def(
          "MoveData",
          [](ExtendProtocole& e, uint8_t Location, int32_t AddressSource, int32_t AddressDest, int32_t Length) {
            return Locked([&] { return e.MoveData(Location, AddressSource, AddressDest, Length); });
          },
          "Location"_a, "AddressSource"_a, "AddressDest"_a, "Length"_a);

  py::class_<InternalProtocole, Dispatch, std::shared_ptr<InternalProtocole>> internal(
      m, "InternalProtocole", "Device commands encoded into byte arrays instead of being sent (Internal).");
  internal.def(
      "SetError", [](InternalProtocole& o, int32_t aErrNo, const std::string& aDescr) {
        return Locked([&] { return o.SetError(aErrNo, aDescr); });
      },
      "aErrNo"_a, "aDescr"_a = "");
  // Each encoder fills its first argument, a bytearray.
  internal.def(
      "CreateInternalCopy",
      [](InternalProtocole& o, py::bytearray tb, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual,
         uint8_t validation, uint8_t LocationDest, int32_t AddressDest, uint8_t Step, int32_t Length,
         uint8_t LocationSource, int32_t AddressSource) {
        TB out;
        const int32_t status = Locked([&] {
          return o.CreateInternalCopy(out, BitPacked16, ClearBefore, Virtual, validation, LocationDest, AddressDest,
                                      Step, Length, LocationSource, AddressSource);
        });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "BitPacked16"_a, "ClearBefore"_a, "Virtual"_a, "validation"_a, "LocationDest"_a, "AddressDest"_a,
      "Step"_a, "Length"_a, "LocationSource"_a, "AddressSource"_a);
  internal.def(
      "CreateInternalExecute",
      [](InternalProtocole& o, py::bytearray tb, uint8_t ret, uint8_t Relative, uint8_t Virtual, uint8_t validation,
         uint8_t Location, int32_t Address, uint8_t Iterate, bool HighPriority) {
        TB out;
        const int32_t status = Locked([&] {
          return o.CreateInternalExecute(out, ret, Relative, Virtual, validation, Location, Address, Iterate,
                                         HighPriority);
        });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "ret"_a, "Relative"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Iterate"_a,
      "HighPriority"_a);
  internal.def(
      "CreateInternalExecuteImmediateByGroup",
      [](InternalProtocole& o, py::bytearray tb, uint8_t validation, uint8_t Location, int32_t Address,
         bool HighPriority, uint8_t Iterate, const py::handle& TBData) {
        TB out;
        const TB data = In(TBData);
        const int32_t status = Locked([&] {
          return o.CreateInternalExecuteImmediateByGroup(out, validation, Location, Address, HighPriority, Iterate,
                                                         data);
        });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "validation"_a, "Location"_a, "Address"_a, "HighPriority"_a, "Iterate"_a, "TBData"_a);
  internal.def(
      "CreateInternalEndRet",
      [](InternalProtocole& o, py::bytearray tb, uint8_t validation) {
        TB out;
        const int32_t status = Locked([&] { return o.CreateInternalEndRet(out, validation); });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "validation"_a);
  internal.def(
      "CreateInternalRead",
      [](InternalProtocole& o, py::bytearray tb, uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual,
         uint8_t validation, uint8_t Location, int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate) {
        TB out;
        const int32_t status = Locked([&] {
          return o.CreateInternalRead(out, BitPacket16, Sequencial, Virtual, validation, Location, Address, Step,
                                      Length, Iterate);
        });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "BitPacket16"_a, "Sequencial"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a,
      "Length"_a, "Iterate"_a);
  internal.def(
      "CreateInternalSuspend",
      [](InternalProtocole& o, py::bytearray tb, uint8_t All, uint8_t validation, int16_t TimeValue) {
        TB out;
        const int32_t status = Locked([&] { return o.CreateInternalSuspend(out, All, validation, TimeValue); });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "All"_a, "validation"_a, "TimeValue"_a);
  internal.def(
      "CreateInternalTestDirect",
      [](InternalProtocole& o, py::bytearray tb, uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation,
         uint8_t Location, int32_t Address, uint8_t Step, const py::handle& TBData) {
        TB out;
        const TB data = In(TBData);
        const int32_t status = Locked([&] {
          return o.CreateInternalTestDirect(out, Equal, Greater, Lower, validation, Location, Address, Step, data);
        });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "Equal"_a, "Greater"_a, "Lower"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a, "TBData"_a);
  internal.def(
      "CreateInternalTestInDirect",
      [](InternalProtocole& o, py::bytearray tb, uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation,
         uint8_t Location1, int32_t Address1, uint8_t Step, int32_t Length, uint8_t Location2, int32_t Address2) {
        TB out;
        const int32_t status = Locked([&] {
          return o.CreateInternalTestInDirect(out, Equal, Greater, Lower, validation, Location1, Address1, Step,
                                              Length, Location2, Address2);
        });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "Equal"_a, "Greater"_a, "Lower"_a, "validation"_a, "Location1"_a, "Address1"_a, "Step"_a, "Length"_a,
      "Location2"_a, "Address2"_a);
  internal.def(
      "CreateInternalWrite",
      [](InternalProtocole& o, py::bytearray tb, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual,
         uint8_t validation, uint8_t Location, int32_t Address, uint8_t Step, const py::handle& TBData) {
        TB out;
        const TB data = In(TBData);
        const int32_t status = Locked([&] {
          return o.CreateInternalWrite(out, BitPacked16, ClearBefore, Virtual, validation, Location, Address, Step,
                                       data);
        });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "BitPacked16"_a, "ClearBefore"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a,
      "TBData"_a);
  internal.def(
      "CreateInternalResetCPU",
      [](InternalProtocole& o, py::bytearray tb, bool NoFlash) {
        TB out;
        const int32_t status = Locked([&] { return o.CreateInternalResetCPU(out, NoFlash); });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "NoFlash"_a);
  internal.def(
      "CreateInternalKillGroup",
      [](InternalProtocole& o, py::bytearray tb, uint8_t Groupe, uint8_t validation) {
        TB out;
        const int32_t status = Locked([&] { return o.CreateInternalKillGroup(out, Groupe, validation); });
        Fill(tb, out);
        return status;
      },
      "tb"_a, "Groupe"_a, "validation"_a);

  py::class_<Protocole, Dispatch, std::shared_ptr<Protocole>> proto(
      m, "Protocole", "One link to one device; obtained from Dummy().CreateInterface(\"Protocole\").");
  OwnedField(proto, "mAE", &Protocole::mAE);
  OwnedField(proto, "Com", &Protocole::Com);
  OwnedField(proto, "Extend", &Protocole::Extend);
  OwnedField(proto, "Internal", &Protocole::Internal);
  Field(proto, "GroupUART", &Protocole::GroupUART);
  Field(proto, "NbEquipement", &Protocole::NbEquipement);
  Field(proto, "VirtualLoc", &Protocole::VirtualLoc);
  Field(proto, "VirtualAdr", &Protocole::VirtualAdr);
  Field(proto, "Equipement", &Protocole::Equipement);
  Field(proto, "ReadAutoErrorTimeOut", &Protocole::ReadAutoErrorTimeOut);
  Field(proto, "ReadSeqTimeOut", &Protocole::ReadSeqTimeOut);
  Field(proto, "WriteTimeOut", &Protocole::WriteTimeOut);
  Field(proto, "ReadBaseTimeOut", &Protocole::ReadBaseTimeOut);
  Field(proto, "ReadCharTimeOut", &Protocole::ReadCharTimeOut);
  Field(proto, "FullCopyTimeOut", &Protocole::FullCopyTimeOut);
  proto.def_property(
       "LastReadFull",
       [](Protocole& o) {
         Variant v = Locked([&] { return o.LastReadFull; });
         return FromVariant(v);
       },
       [](Protocole& o, const py::handle& v) {
         Variant value = ToVariant(v);
         Locked([&] { o.LastReadFull = std::move(value); });
       })
      .def("InitToDefault", [](Protocole& o) { Locked([&] { o.InitToDefault(); }); })
      .def(
          "SetError", [](Protocole& o, int32_t aErrNo, const std::string& aDescr) {
            return Locked([&] { return o.SetError(aErrNo, aDescr); });
          },
          "aErrNo"_a, "aDescr"_a = "")
      .def("Destroy", [](Protocole& o) { Locked([&] { o.Destroy(); }); })
      .def_property(
          "Upgrade",
          [](Protocole& o) {
            ObjectRef host = Locked([&] { return o.Upgrade(); });
            return FromObject(host);
          },
          [](Protocole& o, const py::handle& host) {
            ObjectRef ref = ToObject(host);
            Locked([&] { o.Upgrade(std::move(ref)); });
          },
          "The host object: any object whose Error attribute has SetError(source, number, description). "
          "What SetError returns becomes the failed operation's status (0 turns it into success; returning "
          "None keeps the failure).")
      .def_property(
          "ProtocoleCRC", [](Protocole& o) { return Locked([&] { return o.ProtocoleCRC(); }); },
          [](Protocole& o, int32_t v) { Locked([&] { o.ProtocoleCRC(v); }); })
      .def_property(
          "MAX_WRITE_ERROR", [](Protocole& o) { return Locked([&] { return o.MAX_WRITE_ERROR(); }); },
          [](Protocole& o, int16_t v) { Locked([&] { o.MAX_WRITE_ERROR(v); }); })
      .def_property(
          "MAX_READ_ERROR", [](Protocole& o) { return Locked([&] { return o.MAX_READ_ERROR(); }); },
          [](Protocole& o, int16_t v) { Locked([&] { o.MAX_READ_ERROR(v); }); })
      .def_property_readonly("AE", [](Protocole& o) { return Locked([&] { return o.AE(); }); })
      .def_property(
          "LateAnswerAllowed", [](Protocole& o) { return Locked([&] { return o.LateAnswerAllowed(); }); },
          [](Protocole& o, bool v) { Locked([&] { o.LateAnswerAllowed(v); }); })
      .def(
          "ProgressEnter",
          [](Protocole& o, const py::handle& aProgressObject, const std::string& aProgressMethode) {
            ObjectRef sink = ToObject(aProgressObject);
            return Locked([&] { return o.ProgressEnter(sink, aProgressMethode); });
          },
          "aProgressObject"_a, "aProgressMethode"_a)
      .def("ProgressLeave", [](Protocole& o) { return Locked([&] { return o.ProgressLeave(); }); })
      .def(
          "SetProgress",
          [](Protocole& o, const py::handle& aValue) {
            Variant v = ToVariant(aValue);
            return Locked([&] { return o.SetProgress(v); });
          },
          "aValue"_a)
      .def(
          "GetProgressControl",
          [](Protocole& o) {
            struct Out {
              int32_t status = 0;
              ObjectRef object;
              std::string methode;
            };
            Out r = Locked([&] {
              Out out;
              out.status = o.GetProgressControl(out.object, out.methode);
              return out;
            });
            return py::make_tuple(r.status, FromObject(r.object), r.methode);
          },
          "(status, aProgressObject, aProgressMethode) of the sink on top of the stack.")
      .def_property(
          "WriteLateCheck", [](Protocole& o) { return Locked([&] { return o.WriteLateCheck(); }); },
          [](Protocole& o, bool v) { Locked([&] { o.WriteLateCheck(v); }); })
      .def(
          "CheckWritePendingAnswer",
          [](Protocole& o, const py::object& NextSendTB) {
            std::optional<TB> next;
            if (!NextSendTB.is_none()) next = In(NextSendTB);
            return Locked([&] { return o.CheckWritePendingAnswer(next ? &*next : nullptr); });
          },
          "NextSendTB"_a = py::none())
      .def_property(
          "ReadLateCheck", [](Protocole& o) { return Locked([&] { return o.ReadLateCheck(); }); },
          [](Protocole& o, bool v) { Locked([&] { o.ReadLateCheck(v); }); })
      .def(
          "CheckReadPendingAnswer",
          [](Protocole& o, py::bytearray tb, const py::object& NextSendTB) {
            std::optional<TB> next;
            if (!NextSendTB.is_none()) next = In(NextSendTB);
            TB out;
            const int32_t status = Locked([&] { return o.CheckReadPendingAnswer(out, next ? &*next : nullptr); });
            Fill(tb, out);
            return status;
          },
          "tb"_a, "NextSendTB"_a = py::none())
      .def(
          "Copy",
          [](Protocole& o, uint8_t AEStart, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
             uint8_t LocationDest, int32_t AddressDest, uint8_t Step, int32_t Length, uint8_t LocationSource,
             int32_t AddressSource) {
            return Locked([&] {
              return o.Copy(AEStart, ClearBefore, Virtual, validation, LocationDest, AddressDest, Step, Length,
                            LocationSource, AddressSource);
            });
          },
          "AEStart"_a, "ClearBefore"_a, "Virtual"_a, "validation"_a, "LocationDest"_a, "AddressDest"_a, "Step"_a,
          "Length"_a, "LocationSource"_a, "AddressSource"_a)
      .def(
          "Execute",
          [](Protocole& o, uint8_t ret, uint8_t Relative, uint8_t Virtual, uint8_t Location, int32_t Address,
             uint8_t Iterate, bool HighPriority) {
            uint8_t group = 0;
            const int32_t status = Locked(
                [&] { return o.Execute(group, ret, Relative, Virtual, Location, Address, Iterate, HighPriority); });
            return py::make_tuple(status, group);
          },
          "ret"_a, "Relative"_a, "Virtual"_a, "Location"_a, "Address"_a, "Iterate"_a, "HighPriority"_a,
          "(status, GroupNo): the group number comes back after the status.")
      .def(
          "ExecuteImmediateByStack",
          [](Protocole& o, const py::handle& TBData) {
            uint8_t group = 0;
            TB data = In(TBData);
            const int32_t status = Locked([&] { return o.ExecuteImmediateByStack(group, data); });
            return py::make_tuple(status, group);
          },
          "TBData"_a, "(status, GroupNo).")
      .def(
          "ExecuteImmediateByGroup",
          [](Protocole& o, uint8_t Location, int32_t Address, bool HighPriority, uint8_t Iterate,
             const py::handle& TBData) {
            uint8_t group = 0;
            TB data = In(TBData);
            const int32_t status = Locked(
                [&] { return o.ExecuteImmediateByGroup(group, Location, Address, HighPriority, Iterate, data); });
            return py::make_tuple(status, group);
          },
          "Location"_a, "Address"_a, "HighPriority"_a, "Iterate"_a, "TBData"_a, "(status, GroupNo).")
      .def(
          "KillGroup",
          [](Protocole& o, uint8_t Groupe, uint8_t validation) {
            return Locked([&] { return o.KillGroup(Groupe, validation); });
          },
          "Groupe"_a, "validation"_a)
      .def(
          "NopEndRet", [](Protocole& o, uint8_t validation) { return Locked([&] { return o.NopEndRet(validation); }); },
          "validation"_a)
      .def(
          "ReadV",
          [](Protocole& o, uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual, uint8_t validation,
             uint8_t Location, int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate) {
            Variant v = Locked([&] {
              return o.ReadV(BitPacket16, Sequencial, Virtual, validation, Location, Address, Step, Length, Iterate);
            });
            return FromVariant(v);
          },
          "BitPacket16"_a, "Sequencial"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a,
          "Length"_a, "Iterate"_a)
      .def(
          "Read",
          [](Protocole& o, py::bytearray tb, uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual,
             uint8_t validation, uint8_t Location, int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate) {
            TB out;
            const int32_t status = Locked([&] {
              return o.Read(out, BitPacket16, Sequencial, Virtual, validation, Location, Address, Step, Length,
                            Iterate);
            });
            Fill(tb, out);
            return status;
          },
          "tb"_a, "BitPacket16"_a, "Sequencial"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a,
          "Length"_a, "Iterate"_a)
      .def(
          "ResetCPU", [](Protocole& o, bool NoFlash) { return Locked([&] { return o.ResetCPU(NoFlash); }); },
          "NoFlash"_a)
      .def(
          "Suspend",
          [](Protocole& o, uint8_t All, uint8_t validation, int16_t TimeValue) {
            return Locked([&] { return o.Suspend(All, validation, TimeValue); });
          },
          "All"_a, "validation"_a, "TimeValue"_a)
      .def(
          "TestDirect",
          [](Protocole& o, uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation, uint8_t Location,
             int32_t Address, uint8_t Step, const py::handle& TBData) {
            TB data = In(TBData);
            return Locked(
                [&] { return o.TestDirect(Equal, Greater, Lower, validation, Location, Address, Step, data); });
          },
          "Equal"_a, "Greater"_a, "Lower"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a, "TBData"_a)
      .def(
          "TestIndirect",
          [](Protocole& o, uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation, uint8_t Location1,
             int32_t Address1, uint8_t Step, int32_t Length, uint8_t Location2, int32_t Address2) {
            return Locked([&] {
              return o.TestIndirect(Equal, Greater, Lower, validation, Location1, Address1, Step, Length, Location2,
                                    Address2);
            });
          },
          "Equal"_a, "Greater"_a, "Lower"_a, "validation"_a, "Location1"_a, "Address1"_a, "Step"_a, "Length"_a,
          "Location2"_a, "Address2"_a)
      .def(
          "WWrite",
          [](Protocole& o, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
             uint8_t Location, int32_t Address, uint8_t Step, const py::handle& TBData) {
            TB data = In(TBData);
            return Locked([&] {
              return o.WWrite(BitPacked16, ClearBefore, Virtual, validation, Location, Address, Step, data);
            });
          },
          "BitPacked16"_a, "ClearBefore"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a,
          "TBData"_a)
      .def("ReadAutoError", [](Protocole& o) { return Locked([&] { return o.ReadAutoError(); }); })
      .def(
          "GetInfo",
          [](Protocole& o, py::bytearray tb, uint8_t InfoNo) {
            TB out;
            const int32_t status = Locked([&] { return o.GetInfo(out, InfoNo); });
            Fill(tb, out);
            return status;
          },
          "tb"_a, "InfoNo"_a);

  py::class_<ComEntry>(m, "ComEntry", "One port of DetectComs' list.")
      .def_readonly("Name", &ComEntry::Name)
      .def_readonly("ComNo", &ComEntry::ComNo)
      .def_readonly("InUse", &ComEntry::InUse)
      .def("__repr__", [](const ComEntry& e) {
        return "<brevlink.ComEntry " + e.Name + (e.InUse ? " in use>" : ">");
      });

  py::class_<DetectComs, Dispatch, std::shared_ptr<DetectComs>>(
      m, "DetectComs", "Which COM ports 1 to 20 can be used; from Dummy().CreateInterface(\"DetectComs\").")
      .def("CreateComList", [](DetectComs& d) {
        return Locked([&] {
          std::lock_guard env(EnvironmentLock());
          return d.CreateComList();
        });
      })
      .def(
          "FillCombo",
          [](DetectComs& d, const py::handle& Combo, const std::string& PreviousName, const py::object& ShowModem,
             const py::object& InUsedStr) {
            ObjectRef combo = ToObject(Combo);
            std::optional<bool> show;
            if (!ShowModem.is_none()) show = ShowModem.cast<bool>();
            std::optional<std::string> in_use;
            if (!InUsedStr.is_none()) in_use = InUsedStr.cast<std::string>();
            return Locked([&] {
              return d.FillCombo(combo, PreviousName, show ? &*show : nullptr, in_use ? &*in_use : nullptr);
            });
          },
          "Combo"_a, "PreviousName"_a = "", "ShowModem"_a = py::none(), "InUsedStr"_a = py::none(),
          "Fills the combo box (any object with Clear, AddItem, ListCount and ListIndex); returns the status.")
      .def_property_readonly("Entries", [](DetectComs& d) { return Locked([&] { return d.Entries(); }); });

  py::class_<SharedConnection, Dispatch, std::shared_ptr<SharedConnection>>(
      m, "SharedConnection", "Finds a listed Protocole that holds a COM port open (see ConnectionList).")
      .def(py::init([] { return Locked([] { return std::make_shared<SharedConnection>(); }); }))
      .def(
          "FindExistingConnection",
          [](SharedConnection& s, int16_t ComNo) { return Locked([&] { return s.FindExistingConnection(ComNo); }); },
          "ComNo"_a);

  py::class_<ConnectionListView>(m, "_ConnectionList", "This thread's list of shared connections.")
      .def("append",
           [](ConnectionListView&, std::shared_ptr<Protocole> p) { Locked([&] { ConnectionList().push_back(p); }); })
      .def("clear", [](ConnectionListView&) { Locked([&] { ConnectionList().clear(); }); })
      .def("__len__", [](ConnectionListView&) { return Locked([&] { return ConnectionList().size(); }); })
      .def("__getitem__", [](ConnectionListView&, size_t i) {
        auto p = Locked([&] { return i < ConnectionList().size() ? ConnectionList()[i] : nullptr; });
        if (!p) throw py::index_error();
        return p;
      });
  m.def("ConnectionList", [] { return ConnectionListView{}; },
        "The calling thread's connection list, which SharedConnection searches (empty until a host adds to it).");

  py::class_<ComboBox, Dispatch, std::shared_ptr<ComboBox>>(m, "ComboBox",
                                                            "A combo box for hosts without one of their own.")
      .def(py::init([] { return ComboBox::Make(); }))
      .def("Clear", [](ComboBox& c) { Locked([&] { c.Clear(); }); })
      .def("AddItem", [](ComboBox& c, std::string item) { Locked([&] { c.AddItem(std::move(item)); }); }, "item"_a)
      .def_property_readonly("ListCount", [](ComboBox& c) { return Locked([&] { return c.ListCount(); }); })
      .def_property(
          "ListIndex", [](ComboBox& c) { return Locked([&] { return c.ListIndex(); }); },
          [](ComboBox& c, int16_t i) { Locked([&] { c.ListIndex(i); }); })
      .def_property_readonly("Items", [](ComboBox& c) { return Locked([&] { return c.Items(); }); })
      .def_property_readonly("Text", [](ComboBox& c) { return Locked([&] { return c.Text(); }); });
}

}  // namespace brevlink::python
