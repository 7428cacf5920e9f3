// The members of the four objects a protocol object owns, each in the order
// of its class's interface.
#include "autoerrors/auto_errors.h"
#include "automation/class_tables.h"
#include "automation/member_binding.h"
#include "internal/internal_protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"

namespace brevlink::automation {

namespace {
// Default for an omitted aDescr in the SetError entries below: the Variant for the call, then the
// text for the type library. It is a namespace-scope object, so no other file's static initializer
// should call these builders, as it might run before this one is set up.
const Optional kEmptyDescription{Variant(""), "\"\""};
}

// Members are numbered in the order they are first added: ZRPError is 1, AE_IsCopying 39, SetError
// 40 and GetErrorString 41. Hosts that bind early keep these numbers, so a line inserted or moved
// here would send their calls to another member; new ones belong at the end.
MemberTable BuildAutoErrorsTable() {
  using A = AutoErrors;
  // The interface's identifier comes first, then the class's. Both are plain strings, so the
  // compiler would not notice a swap. Without a fourth argument the class is marked noncreatable
  // in the IDL.
  MemberTable t("AutoErrors", "B482767A-2DD0-49CF-AE49-57058FA0ADB3", "D006EC68-8511-4653-96B4-C7DDE8C20183");
  Field(t, "ZRPError", &A::ZRPError);
  Field(t, "AE_TimeOut", &A::AE_TimeOut);
  Field(t, "AE_Nothing", &A::AE_Nothing);
  Field(t, "AE_StartupEnd", &A::AE_StartupEnd);
  Field(t, "AE_UserConnected", &A::AE_UserConnected);
  Field(t, "AE_DisconnectGroup", &A::AE_DisconnectGroup);
  Field(t, "AE_CommandWorking", &A::AE_CommandWorking);
  Field(t, "AE_LastPacket", &A::AE_LastPacket);
  Field(t, "AE_FirstPacket", &A::AE_FirstPacket);
  Field(t, "AE_ErrorCount", &A::AE_ErrorCount);
  Field(t, "AE_OtherErrors", &A::AE_OtherErrors);
  Field(t, "AE_Info", &A::AE_Info);
  Field(t, "AE_UARTNo", &A::AE_UARTNo);
  Field(t, "AE_UARTError", &A::AE_UARTError);
  Field(t, "AE_ReadExclusive", &A::AE_ReadExclusive);
  Field(t, "AE_WriteExclusive", &A::AE_WriteExclusive);
  Field(t, "AE_ReadStackFull", &A::AE_ReadStackFull);
  Field(t, "AE_WriteStackFull", &A::AE_WriteStackFull);
  Field(t, "AE_BadPCCommand", &A::AE_BadPCCommand);
  Field(t, "AE_PermissionDenied", &A::AE_PermissionDenied);
  Field(t, "AE_ErasingFLASHError", &A::AE_ErasingFLASHError);
  Field(t, "AE_ProgrammingFLASHError", &A::AE_ProgrammingFLASHError);
  Field(t, "AE_FlashError", &A::AE_FlashError);
  Field(t, "AE_NoGroupFree", &A::AE_NoGroupFree);
  Field(t, "AE_BadGroupCommand", &A::AE_BadGroupCommand);
  Field(t, "AE_IsErasingFLASH", &A::AE_IsErasingFLASH);
  Field(t, "AE_IsProgrammingFlash", &A::AE_IsProgrammingFlash);
  Field(t, "AE_ReadStackSuspended", &A::AE_ReadStackSuspended);
  Field(t, "AE_JTAGmode", &A::AE_JTAGmode);
  Field(t, "AE_LastTestResult", &A::AE_LastTestResult);
  Field(t, "AE_LastCommandExecuted", &A::AE_LastCommandExecuted);
  Field(t, "AE_ExecFlash1", &A::AE_ExecFlash1);
  Field(t, "AE_ExecFlash2", &A::AE_ExecFlash2);
  Field(t, "AE_CommandRunning", &A::AE_CommandRunning);
  Field(t, "AE_ExecGroupNo", &A::AE_ExecGroupNo);
  Field(t, "AE_ReadError", &A::AE_ReadError);
  Field(t, "AE_LastAENotSend", &A::AE_LastAENotSend);
  Field(t, "AE_IsInKernel", &A::AE_IsInKernel);
  Field(t, "AE_IsCopying", &A::AE_IsCopying);
  Bind(t, "SetError", &A::SetError, {"aErrNo", "aDescr"}, {kEmptyDescription});
  Bind(t, "GetErrorString", &A::GetErrorString, {});
  return t;
}

MemberTable BuildComPortTable() {
  using C = ComPort;
  MemberTable t("ComPort", "6D9BEAC0-CB84-4907-9D52-1C78616D440F", "CD7BAE51-F237-4C7F-87D4-EC9BF77796BE");
  Field(t, "bConnectionCancelled", &C::bConnectionCancelled);
  Field(t, "bModemConnected", &C::bModemConnected);
  Bind(t, "Destroy", &C::Destroy, {});
  Bind(t, "SetError", &C::SetError, {"aErrNo", "aDescr"}, {kEmptyDescription});
  Bind(t, "IsFullDuplex", &C::IsFullDuplex, {});
  Bind(t, "IsVolatileLink", &C::IsVolatileLink, {});
  Bind(t, "ComOpen", &C::ComOpen, {});
  Bind(t, "ComClose", &C::ComClose, {});
  // An omitted Flush reaches the call as Variant(true); "-1" is the same value in the IDL, where a
  // VARIANT_BOOL true is -1. Change the two together.
  Bind(t, "ComEnvoi", &C::ComEnvoi, {"TB", "Flush"}, {{Variant(true), "-1"}});
  Bind(t, "InBufferCount", &C::InBufferCount, {});
  Bind(t, "GetInput", &C::GetInput, {"Size"}, {{Variant(int32_t{0}), "0"}});
  Bind(t, "WaitMinForNChar", &C::WaitMinForNChar, {"NChar"});
  // BaudRate is both getter and setter in C++, so its bare address would be ambiguous; each lambda
  // selects one by the way it calls it.
  Property<C>(
      t, "BaudRate", [](C& c) { return c.BaudRate(); }, [](C& c, const Variant& v) { c.BaudRate(v.ToInt32()); });
  // In class ComPort a function of that name would be a constructor, so the script's ComPort
  // property goes through GetComPort and LetComPort. ToInt16 limits the port number to 16 bits.
  Property<C>(
      t, "ComPort", [](C& c) { return c.GetComPort(); }, [](C& c, const Variant& v) { c.LetComPort(v.ToInt16()); });
  // The nullptr leaves out the setter, so an assignment finds no put in Invoke and ends in
  // kErrNoSuchMember.
  Property<C>(
      t, "Settings", [](C& c) { return c.Settings(); }, nullptr);
  Bind(t, "TestCom", &C::TestCom, {"ComNo"});
  return t;
}

MemberTable BuildExtendProtocoleTable() {
  using E = ExtendProtocole;
  MemberTable t("ExtendProtocole", "8D3D079F-9015-44D6-B82C-40F776659575", "297C073B-94A7-43F5-96BC-4BA0C6EF15D0");
  Bind(t, "SetError", &E::SetError, {"aErrNo", "aDescr"}, {kEmptyDescription});
  // The two defaults belong to the last two of the six names, Virtual and Step, so a call must
  // give at least Location, Address, TB and MaxAdress.
  Bind(t, "CopyTBToZRPData", &E::CopyTBToZRPData, {"Location", "Address", "TB", "MaxAdress", "Virtual", "Step"},
       {{Variant(true), "-1"}, {Variant(uint8_t{1}), "1"}});
  // TB comes first here but third in CopyTBToZRPData. The sixth parameter is Sequential instead of
  // Step, with the same default, a byte of 1.
  Bind(t, "CopyZRPDataToTB", &E::CopyZRPDataToTB, {"TB", "Location", "Address", "Length", "Virtual", "Sequential"},
       {{Variant(true), "-1"}, {Variant(uint8_t{1}), "1"}});
  // The source address comes before the destination, the reverse of CreateInternalCopy below.
  Bind(t, "MoveData", &E::MoveData, {"Location", "AddressSource", "AddressDest", "Length"});
  return t;
}

// Apart from SetError, the methods here take TB first. A host's arguments arrive in written order,
// so each list of names must follow the C++ parameters position by position, or the IDL would
// label the arguments wrongly.
MemberTable BuildInternalProtocoleTable() {
  using I = InternalProtocole;
  MemberTable t("InternalProtocole", "D70A3C55-42B8-4237-9606-D3D572DFDCD2", "08F261F7-1E5A-4E3F-A26F-2D694314BEF3");
  Bind(t, "SetError", &I::SetError, {"aErrNo", "aDescr"}, {kEmptyDescription});
  Bind(t, "CreateInternalCopy", &I::CreateInternalCopy,
       {"TB", "BitPacked16", "ClearBefore", "Virtual", "validation", "LocationDest", "AddressDest", "Step", "Length",
        "LocationSource", "AddressSource"});
  Bind(t, "CreateInternalExecute", &I::CreateInternalExecute,
       {"TB", "ret", "Relative", "Virtual", "validation", "Location", "Address", "Iterate", "HighPriority"});
  // HighPriority stands before Iterate here but after it in CreateInternalExecute.
  Bind(t, "CreateInternalExecuteImmediateByGroup", &I::CreateInternalExecuteImmediateByGroup,
       {"TB", "validation", "Location", "Address", "HighPriority", "Iterate", "TBData"});
  Bind(t, "CreateInternalEndRet", &I::CreateInternalEndRet, {"TB", "validation"});
  Bind(
      t, "CreateInternalRead", &I::CreateInternalRead,
      {"TB", "BitPacket16", "Sequencial", "Virtual", "validation", "Location", "Address", "Step", "Length", "Iterate"});
  Bind(t, "CreateInternalSuspend", &I::CreateInternalSuspend, {"TB", "All", "validation", "TimeValue"});
  Bind(t, "CreateInternalTestDirect", &I::CreateInternalTestDirect,
       {"TB", "Equal", "Greater", "Lower", "validation", "Location", "Address", "Step", "TBData"});
  // Takes no TBData, unlike CreateInternalTestDirect: Length and a second location and address
  // follow Step.
  Bind(t, "CreateInternalTestInDirect", &I::CreateInternalTestInDirect,
       {"TB", "Equal", "Greater", "Lower", "validation", "Location1", "Address1", "Step", "Length", "Location2",
        "Address2"});
  Bind(t, "CreateInternalWrite", &I::CreateInternalWrite,
       {"TB", "BitPacked16", "ClearBefore", "Virtual", "validation", "Location", "Address", "Step", "TBData"});
  Bind(t, "CreateInternalResetCPU", &I::CreateInternalResetCPU, {"TB", "NoFlash"});
  Bind(t, "CreateInternalKillGroup", &I::CreateInternalKillGroup, {"TB", "Groupe", "validation"});
  return t;
}

}  // namespace brevlink::automation
