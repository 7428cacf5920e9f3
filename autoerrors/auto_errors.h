// AutoErrors: the device's status report, carried by every 16-byte
// acknowledgement, decoded into fields; four of its conditions are reported
// to the host, and the report can be rendered as text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/owned_object.h"

namespace brevlink {

// What the device's status report can report as a failure of its own.
inline constexpr int32_t kErrDeviceFlash = static_cast<int32_t>(0x80040029);
inline constexpr int32_t kErrDeviceBadPCCommand = static_cast<int32_t>(0x8004002A);
inline constexpr int32_t kErrDeviceNoGroupFree = static_cast<int32_t>(0x8004002B);
inline constexpr int32_t kErrDevicePermissionDenied = static_cast<int32_t>(0x8004002C);

class AutoErrors : public OwnedObject {
 public:
  // Public fields, in interface order. All start false or 0.
  bool ZRPError = false;
  bool AE_TimeOut = false;
  bool AE_Nothing = false;
  bool AE_StartupEnd = false;
  bool AE_UserConnected = false;
  bool AE_DisconnectGroup = false;
  uint8_t AE_CommandWorking = 0;
  uint8_t AE_LastPacket = 0;
  uint8_t AE_FirstPacket = 0;
  uint8_t AE_ErrorCount = 0;
  uint8_t AE_OtherErrors = 0;
  uint8_t AE_Info = 0;
  uint8_t AE_UARTNo = 0;
  uint8_t AE_UARTError = 0;
  bool AE_ReadExclusive = false;
  bool AE_WriteExclusive = false;
  bool AE_ReadStackFull = false;
  bool AE_WriteStackFull = false;
  bool AE_BadPCCommand = false;
  bool AE_PermissionDenied = false;
  bool AE_ErasingFLASHError = false;
  bool AE_ProgrammingFLASHError = false;
  bool AE_FlashError = false;
  bool AE_NoGroupFree = false;
  bool AE_BadGroupCommand = false;
  bool AE_IsErasingFLASH = false;
  bool AE_IsProgrammingFlash = false;
  bool AE_ReadStackSuspended = false;
  bool AE_JTAGmode = false;
  bool AE_LastTestResult = false;
  uint8_t AE_LastCommandExecuted = 0;
  uint8_t AE_ExecFlash1 = 0;
  uint8_t AE_ExecFlash2 = 0;
  uint8_t AE_CommandRunning = 0;
  int16_t AE_ExecGroupNo = 0;
  bool AE_ReadError = false;
  bool AE_LastAENotSend = false;
  bool AE_IsInKernel = false;
  bool AE_IsCopying = false;

  // SetError: inherited from OwnedObject, with this decoder as the source.

  // The report as multi-line text; changes nothing.
  std::string GetErrorString() const;

  // Component-internal: decodes a 16-byte answer (a byte array held in a
  // variant) into the fields and reports its error conditions; returns the
  // result of the last report, 0 when none.
  int32_t DecodeAnswer(const Variant& answer);
  // The same for the byte array itself, as the exchanges hold it.
  int32_t DecodeAnswer(const TB& answer);
};

}  // namespace brevlink
