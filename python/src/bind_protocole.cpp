// brevlink.Protocole: one link to one device, with its fields, its
// configuration, the progress sinks and the device's commands.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "autoerrors/auto_errors.h"
#include "internal/internal_protocole.h"
#include "python/src/object_model_support.h"
#include "python/src/py_object.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

namespace {

// An owned object field of Protocole (mAE, Com, Extend, Internal).
template <typename V, typename C>
void OwnedField(C& cls, const char* name, std::shared_ptr<V> Protocole::*member) {
  // The getter returns a copy of the shared_ptr, so a part that Python holds stays alive even
  // after the field is given another one. The lambdas capture the member pointer by value because
  // they outlive this function.
  cls.def_property(
      name, [member](Protocole& self) { return Locked([&] { return self.*member; }); },
      [member](Protocole& self, std::shared_ptr<V> v) { Locked([&] { self.*member = std::move(v); }); });
}

// The device's commands and the late answers' checks.
void BindCommands(py::class_<Protocole, Dispatch, std::shared_ptr<Protocole>>& proto) {
  // Arguments keep the order of the C++ methods, except that a GroupNo output is left out and
  // returned instead. pybind11 checks integer ranges: 256 for a uint8_t argument such as Step
  // raises TypeError and doesn't wrap to 0, and True is accepted as 1.
  proto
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
            // Execute writes the group number through a reference, which a Python int can't offer,
            // so a local takes it. It starts at 0, and that is what Python gets if the command
            // ends without writing a number.
            uint8_t group = 0;
            const int32_t status = Locked(
                [&] { return o.Execute(group, ret, Relative, Virtual, Location, Address, Iterate, HighPriority); });
            // Status and group are returned together whatever the status is, so callers need to
            // look at the status before they use the group.
            return py::make_tuple(status, group);
          },
          "ret"_a, "Relative"_a, "Virtual"_a, "Location"_a, "Address"_a, "Iterate"_a, "HighPriority"_a,
          "(status, GroupNo): the group number comes back after the status.")
      .def(
          "ExecuteImmediateByStack",
          [](Protocole& o, const py::handle& TBData) {
            uint8_t group = 0;
            // Converted before Locked is entered, so an argument that In rejects raises its error
            // before a command is started.
            TB data = In(TBData);
            const int32_t status = Locked([&] { return o.ExecuteImmediateByStack(group, data); });
            return py::make_tuple(status, group);
          },
          "TBData"_a, "(status, GroupNo).")
      .def(
          "ExecuteImmediateByGroup",
          [](Protocole& o, uint8_t Location, int32_t Address, bool HighPriority, uint8_t Iterate,
             const py::handle& TBData) {
            // Same pattern as Execute: the local stands in for the reference parameter and reads 0
            // unless the command sets it.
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
            // The result stays a C++ Variant while Locked runs; the Python object is made from it
            // only afterwards. Read, bound below, takes the same arguments after a tb that it
            // fills.
            Variant v = Locked([&] {
              return o.ReadV(BitPacket16, Sequencial, Virtual, validation, Location, Address, Step, Length, Iterate);
            });
            return FromVariant(v);
          },
          "BitPacket16"_a, "Sequencial"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a, "Length"_a,
          "Iterate"_a)
      .def("Read", Filling(&Protocole::Read), "tb"_a, "BitPacket16"_a, "Sequencial"_a, "Virtual"_a, "validation"_a,
           "Location"_a, "Address"_a, "Step"_a, "Length"_a, "Iterate"_a)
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
            // There is no Length argument as in TestIndirect, because the bytes to compare with
            // come from the caller.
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
            // The bytes are held in a local for the whole call, since the lambda given to Locked
            // captures them by reference.
            TB data = In(TBData);
            return Locked(
                [&] { return o.WWrite(BitPacked16, ClearBefore, Virtual, validation, Location, Address, Step, data); });
          },
          "BitPacked16"_a, "ClearBefore"_a, "Virtual"_a, "validation"_a, "Location"_a, "Address"_a, "Step"_a,
          "TBData"_a)
      .def("ReadAutoError", [](Protocole& o) { return Locked([&] { return o.ReadAutoError(); }); })
      .def("GetInfo", Filling(&Protocole::GetInfo), "tb"_a, "InfoNo"_a);
}

}  // namespace

// Builds the Protocole class in steps: the owned parts, the plain fields, the properties and
// progress calls, and last the device commands through BindCommands. Python arguments that need
// converting are converted before Locked is entered, and Python results are built after it has
// returned; new bindings should keep to this split. The getters for the owned parts return types
// bound by other functions, so those must be registered by the time such a property is read.
void BindProtocole(py::module_& m) {
  // pybind11 refuses to create this class unless Dispatch is already registered. With no
  // constructor bound, calling Protocole() from Python raises TypeError.
  py::class_<Protocole, Dispatch, std::shared_ptr<Protocole>> proto(
      m, "Protocole", "One link to one device; obtained from Dummy().CreateInterface(\"Protocole\").");
  OwnedField(proto, "mAE", &Protocole::mAE);
  OwnedField(proto, "Com", &Protocole::Com);
  OwnedField(proto, "Extend", &Protocole::Extend);
  OwnedField(proto, "Internal", &Protocole::Internal);
  Field(proto, "GroupUART", &Protocole::GroupUART);
  Field(proto, "NbEquipement", &Protocole::NbEquipement);
  // These two fields place the table that TranslateVirtualAddress reads; if either is 0, addresses
  // are left untranslated. With VirtualAdr 0x1000 and location 3, the three bytes are read at
  // 0x1000 + 4 * 3 + 1 = 0x100D.
  Field(proto, "VirtualLoc", &Protocole::VirtualLoc);
  Field(proto, "VirtualAdr", &Protocole::VirtualAdr);
  Field(proto, "Equipement", &Protocole::Equipement);
  Field(proto, "ReadAutoErrorTimeOut", &Protocole::ReadAutoErrorTimeOut);
  Field(proto, "ReadSeqTimeOut", &Protocole::ReadSeqTimeOut);
  Field(proto, "WriteTimeOut", &Protocole::WriteTimeOut);
  Field(proto, "ReadBaseTimeOut", &Protocole::ReadBaseTimeOut);
  Field(proto, "ReadCharTimeOut", &Protocole::ReadCharTimeOut);
  Field(proto, "FullCopyTimeOut", &Protocole::FullCopyTimeOut);
  proto
      .def_property(
          "LastReadFull",
          [](Protocole& o) {
            // The Variant is copied out under Locked, so the conversion to Python works on a value
            // that a later read can't change.
            Variant v = Locked([&] { return o.LastReadFull; });
            return FromVariant(v);
          },
          [](Protocole& o, const py::handle& v) {
            // If the conversion throws, the assignment below isn't reached and LastReadFull keeps
            // its old value.
            Variant value = ToVariant(v);
            Locked([&] { o.LastReadFull = std::move(value); });
          })
      .def("InitToDefault", [](Protocole& o) { Locked([&] { o.InitToDefault(); }); })
      .def("SetError", SetErrorOf<Protocole>(), "aErrNo"_a, "aDescr"_a = "")
      .def("Destroy", [](Protocole& o) { Locked([&] { o.Destroy(); }); })
      .def_property(
          "Upgrade",
          [](Protocole& o) {
            // Only the reference is fetched under Locked; turning it back into a Python object
            // waits until Locked has returned.
            ObjectRef host = Locked([&] { return o.Upgrade(); });
            return FromObject(host);
          },
          [](Protocole& o, const py::handle& host) {
            // The Python host is wrapped first and the wrapper is then moved into the Protocole,
            // so a host that ToObject rejects leaves the current one in place.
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
            // The sink is wrapped before Locked is entered, as for Upgrade; the method name
            // travels beside it as a plain string.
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
            // Carries the three results out of one Locked call. Fetching them in separate calls
            // could pair the object of one sink with the method name of another if the stack
            // changed in between.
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
            // The object is converted here, outside Locked, and the status comes first, as in the
            // tuples of the execute commands.
            return py::make_tuple(r.status, FromObject(r.object), r.methode);
          },
          "(status, aProgressObject, aProgressMethode) of the sink on top of the stack.")
      .def_property(
          "WriteLateCheck", [](Protocole& o) { return Locked([&] { return o.WriteLateCheck(); }); },
          [](Protocole& o, bool v) { Locked([&] { o.WriteLateCheck(v); }); })
      .def(
          "CheckWritePendingAnswer",
          [](Protocole& o, const py::object& NextSendTB) {
            // None and empty bytes mean different things: None leaves the optional empty and
            // passes a null pointer, while b"" passes a pointer to a TB of size 0.
            std::optional<TB> next;
            if (!NextSendTB.is_none()) next = In(NextSendTB);
            // The pointer refers to the local optional, so it is valid only while
            // CheckWritePendingAnswer runs.
            return Locked([&] { return o.CheckWritePendingAnswer(next ? &*next : nullptr); });
          },
          "NextSendTB"_a = py::none())
      .def_property(
          "ReadLateCheck", [](Protocole& o) { return Locked([&] { return o.ReadLateCheck(); }); },
          [](Protocole& o, bool v) { Locked([&] { o.ReadLateCheck(v); }); })
      .def("CheckReadPendingAnswer", Filling(&Protocole::CheckReadPendingAnswer), "tb"_a, "NextSendTB"_a = py::none());
  // The commands are added to the same class object, so on the Python side they sit beside the
  // properties with nothing to tell the two groups apart.
  BindCommands(proto);
}

}  // namespace brevlink::python
