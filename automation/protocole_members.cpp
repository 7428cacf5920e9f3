// The protocol object's members, in the order of its interface.
#include "autoerrors/auto_errors.h"
#include "automation/class_tables.h"
#include "automation/member_binding.h"
#include "internal/internal_protocole.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"

namespace brevlink::automation {

// The order of the lines gives the numbers: mAE is 1, FullCopyTimeOut 16, InitToDefault 17 and
// GetInfo 48. Properties therefore stay where they are among the methods; grouping them by kind
// would renumber the interface.
MemberTable BuildProtocoleTable() {
  using P = Protocole;
  MemberTable t("Protocole", "313F967A-ECBF-4969-A60B-5CCE221A47EF", "0FBBDF85-3377-44EC-9809-B85F4A39F63C");
  Field(t, "mAE", &P::mAE);
  Field(t, "Com", &P::Com);
  Field(t, "Extend", &P::Extend);
  Field(t, "Internal", &P::Internal);
  Field(t, "GroupUART", &P::GroupUART);
  Field(t, "NbEquipement", &P::NbEquipement);
  Field(t, "VirtualLoc", &P::VirtualLoc);
  Field(t, "VirtualAdr", &P::VirtualAdr);
  Field(t, "Equipement", &P::Equipement);
  Field(t, "LastReadFull", &P::LastReadFull);
  Field(t, "ReadAutoErrorTimeOut", &P::ReadAutoErrorTimeOut);
  Field(t, "ReadSeqTimeOut", &P::ReadSeqTimeOut);
  Field(t, "WriteTimeOut", &P::WriteTimeOut);
  Field(t, "ReadBaseTimeOut", &P::ReadBaseTimeOut);
  Field(t, "ReadCharTimeOut", &P::ReadCharTimeOut);
  Field(t, "FullCopyTimeOut", &P::FullCopyTimeOut);
  Bind(t, "InitToDefault", &P::InitToDefault, {});
  // The default is written out because kEmptyDescription is private to owned_members.cpp; keep the
  // two pairs alike.
  Bind(t, "SetError", &P::SetError, {"aErrNo", "aDescr"}, {{Variant(""), "\"\""}});
  // Releasing the last reference to the object also runs Destroy, so a script's own call need not
  // be the final one.
  Bind(t, "Destroy", &P::Destroy, {});
  Property<P>(
      t, "Upgrade", [](P& p) { return p.Upgrade(); }, [](P& p, const Variant& v) { p.Upgrade(v.ToObject()); });
  Property<P>(
      t, "ProtocoleCRC", [](P& p) { return p.ProtocoleCRC(); },
      [](P& p, const Variant& v) { p.ProtocoleCRC(v.ToInt32()); });
  // ToInt16 takes a narrower range than the ToInt32 of ProtocoleCRC: 40000 fits there but not in
  // 16 bits.
  Property<P>(
      t, "MAX_WRITE_ERROR", [](P& p) { return p.MAX_WRITE_ERROR(); },
      [](P& p, const Variant& v) { p.MAX_WRITE_ERROR(v.ToInt16()); });
  Property<P>(
      t, "MAX_READ_ERROR", [](P& p) { return p.MAX_READ_ERROR(); },
      [](P& p, const Variant& v) { p.MAX_READ_ERROR(v.ToInt16()); });
  // Read-only, and read through the method AE, while mAE at the top of the table binds the field
  // itself.
  Property<P>(
      t, "AE", [](P& p) { return p.AE(); }, nullptr);
  Property<P>(
      t, "LateAnswerAllowed", [](P& p) { return p.LateAnswerAllowed(); },
      [](P& p, const Variant& v) { p.LateAnswerAllowed(v.ToBool()); });
  Bind(t, "ProgressEnter", &P::ProgressEnter, {"aProgressObject", "aProgressMethode"});
  Bind(t, "ProgressLeave", &P::ProgressLeave, {});
  Bind(t, "SetProgress", &P::SetProgress, {"aValue"});
  Bind(t, "GetProgressControl", &P::GetProgressControl, {"aProgressObject", "aProgressMethode"});
  Property<P>(
      t, "WriteLateCheck", [](P& p) { return p.WriteLateCheck(); },
      [](P& p, const Variant& v) { p.WriteLateCheck(v.ToBool()); });
  // An omitted NextSendTB takes a default-constructed Variant. CheckReadPendingAnswer does the
  // same for its second parameter, while its TB stays required.
  Bind(t, "CheckWritePendingAnswer", &P::CheckWritePendingAnswer, {"NextSendTB"}, {{Variant(), ""}});
  Property<P>(
      t, "ReadLateCheck", [](P& p) { return p.ReadLateCheck(); },
      [](P& p, const Variant& v) { p.ReadLateCheck(v.ToBool()); });
  Bind(t, "CheckReadPendingAnswer", &P::CheckReadPendingAnswer, {"TB", "NextSendTB"}, {{Variant(), ""}});
  // No defaults, so a call must give all ten arguments, the destination before the source.
  // LocationDest is fifth here but sixth in CreateInternalCopy, which starts with TB and
  // BitPacked16.
  Bind(t, "Copy", &P::Copy,
       {"AEStart", "ClearBefore", "Virtual", "validation", "LocationDest", "AddressDest", "Step", "Length",
        "LocationSource", "AddressSource"});
  Bind(t, "Execute", &P::Execute,
       {"GroupNo", "ret", "Relative", "Virtual", "Location", "Address", "Iterate", "HighPriority"});
  Bind(t, "ExecuteImmediateByStack", &P::ExecuteImmediateByStack, {"GroupNo", "TBData"});
  // Iterate and HighPriority are in the opposite order to Execute. Both lists are positional, so
  // arguments copied from one call to the other need swapping.
  Bind(t, "ExecuteImmediateByGroup", &P::ExecuteImmediateByGroup,
       {"GroupNo", "Location", "Address", "HighPriority", "Iterate", "TBData"});
  Bind(t, "KillGroup", &P::KillGroup, {"Groupe", "validation"});
  Bind(t, "NopEndRet", &P::NopEndRet, {"validation"});
  // The same parameters as Read without the leading TB, so later positions shift by one: Location
  // is fifth here and sixth in Read.
  Bind(t, "ReadV", &P::ReadV,
       {"BitPacket16", "Sequencial", "Virtual", "validation", "Location", "Address", "Step", "Length", "Iterate"});
  Bind(
      t, "Read", &P::Read,
      {"TB", "BitPacket16", "Sequencial", "Virtual", "validation", "Location", "Address", "Step", "Length", "Iterate"});
  Bind(t, "ResetCPU", &P::ResetCPU, {"NoFlash"});
  Bind(t, "Suspend", &P::Suspend, {"All", "validation", "TimeValue"});
  Bind(t, "TestDirect", &P::TestDirect,
       {"Equal", "Greater", "Lower", "validation", "Location", "Address", "Step", "TBData"});
  // Matches CreateInternalTestInDirect without its TB; WWrite matches CreateInternalWrite in the
  // same way. A parameter added to one of a pair breaks that match.
  Bind(t, "TestIndirect", &P::TestIndirect,
       {"Equal", "Greater", "Lower", "validation", "Location1", "Address1", "Step", "Length", "Location2", "Address2"});
  Bind(t, "WWrite", &P::WWrite,
       {"BitPacked16", "ClearBefore", "Virtual", "validation", "Location", "Address", "Step", "TBData"});
  Bind(t, "ReadAutoError", &P::ReadAutoError, {});
  Bind(t, "GetInfo", &P::GetInfo, {"TB", "InfoNo"});
  return t;
}

}  // namespace brevlink::automation
