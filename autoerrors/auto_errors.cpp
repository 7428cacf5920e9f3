/*
 * Turns the device's 16-byte status answer into the object's fields, then into status codes and
 * text. The variant overload only normalises its input to a TB and passes it to the byte overload,
 * which does all the decoding. GetErrorString reads nothing but the stored fields, so it describes
 * the last report of the right size, even after a malformed answer has arrived since.
 */
#include "autoerrors/auto_errors.h"

#include <array>

namespace brevlink {

namespace {

constexpr size_t kReportSize = 16;

bool Bit(uint8_t value, int bit) { return ((value >> bit) & 1) != 0; }

// The device's frame-reception error codes, 1 to 13.
constexpr std::array<const char*, 14> kUartErrorTexts = {
    "",
    "Octet de start incorrect",
    "On demande une lecture et la size ne correspond pas (size != 01)",
    "On demande une copie et la size ne correspond pas ( size != 04)",
    "On demande une ecriture (ou un test direct) et la size ne correspond pas à lenght",
    "On a un autre ordre et la size != 01",
    "Erreur d 'exclusivité d'écriture dans la pile de lecture en ecriture...",
    "Erreur d 'exclusivité d'écriture dans la pile d'écriture/copie en écriture",
    "Pile de lecture pleine",
    "Pile d 'écriture/copie pleine",
    "Octet de stop incorrect",
    "Erreur CRC",
    "Erreur CRC High",
    "Erreur Time out",
};

}  // namespace

int32_t AutoErrors::DecodeAnswer(const Variant& answer) {
  if (answer.IsBytes()) return DecodeAnswer(answer.ToTB());
  TB a;
  // Any other kind or size leaves `a` as constructed, so the byte overload takes its malformed
  // path.
  if (answer.IsArray() && answer.ToArray().size() == kReportSize) {
    // Only an array of the report's size is converted: one of another size
    // is malformed whatever its elements hold.
    a.ReDim(0);
    // Elements are converted before any field is touched, so a conversion that raises leaves the
    // previous report whole.
    for (const Variant& v : answer.ToArray()) a.bytes().push_back(v.ToByte());
  }
  return DecodeAnswer(a);
}

int32_t AutoErrors::DecodeAnswer(const TB& a) {
  // Only a 16-byte acknowledgement carries a report; anything else marks the
  // report as malformed and leaves the decoded fields as they were.
  if (!a.allocated() || a.size() != kReportSize) {
    // A later good report does not clear this flag, and ends with AE_Nothing false for as long as
    // it is set. The return value stays 0, so callers see a malformed answer only through the
    // flag.
    ZRPError = true;
    AE_Nothing = false;
    return 0;
  }

  AE_LastCommandExecuted = a[3];
  // Byte 3 packs two values: bit 1 is the UART number, bits 2 and 3 the group. For 0x0E that gives
  // UART 1 and group 3. When the byte is 0 the group keeps its earlier value.
  AE_UARTNo = static_cast<uint8_t>((a[3] & 0x02) / 2);
  if (AE_LastCommandExecuted != 0) AE_ExecGroupNo = static_cast<int16_t>((a[3] / 4) & 3);

  AE_UARTError = a[4];
  AE_LastPacket = a[5];
  AE_ErrorCount = a[6];
  AE_FirstPacket = a[7];
  AE_OtherErrors = a[8];

  // One flag per bit of byte 8. For example 0x12 sets bits 1 and 4: PermissionDenied and
  // ProgrammingFLASHError, and through the latter AE_FlashError.
  AE_BadPCCommand = Bit(a[8], 0);
  AE_PermissionDenied = Bit(a[8], 1);
  AE_LastAENotSend = Bit(a[8], 2);
  AE_ErasingFLASHError = Bit(a[8], 3);
  AE_ProgrammingFLASHError = Bit(a[8], 4);
  AE_FlashError = AE_ErasingFLASHError || AE_ProgrammingFLASHError;
  AE_NoGroupFree = Bit(a[8], 5);
  AE_ReadError = Bit(a[8], 6);
  AE_BadGroupCommand = Bit(a[8], 7);

  AE_Info = a[9];
  AE_IsErasingFLASH = Bit(AE_Info, 0);
  AE_IsProgrammingFlash = Bit(AE_Info, 1);
  AE_ReadStackSuspended = Bit(AE_Info, 2);
  AE_JTAGmode = Bit(AE_Info, 3);
  AE_LastTestResult = Bit(AE_Info, 4);
  AE_UserConnected = Bit(AE_Info, 5);
  AE_DisconnectGroup = Bit(AE_Info, 6);
  AE_StartupEnd = Bit(AE_Info, 7);

  AE_ExecFlash1 = a[10];
  AE_ExecFlash2 = a[11];
  AE_CommandRunning = a[12];
  // Tests that the top three bits are 110, so 0xC0 to 0xDF count as copying, while 0xE0 does not.
  AE_IsCopying = (a[12] & 0xE0) == 0xC0;

  AE_Nothing = true;
  // Bytes 3 and 12 are left out on purpose of the range: a report whose only content is a command
  // number still counts as nothing.
  for (int i = 4; i <= 11; ++i) {
    if (a[i] != 0) AE_Nothing = false;
  }

  AE_CommandWorking = a[12];
  AE_IsInKernel = AE_ExecFlash2 == 0 && AE_ExecFlash1 == 0;

  // Every field is set before the first report, so the host may read them
  // while it handles it.
  int32_t status = 0;
  // Each condition present is reported, but a later one overwrites `status`. With both a flash
  // error and a denied permission, the caller gets kErrDevicePermissionDenied.
  if (AE_FlashError) status = SetError(kErrDeviceFlash, "");
  if (AE_BadPCCommand) status = SetError(kErrDeviceBadPCCommand, "");
  if (AE_NoGroupFree) status = SetError(kErrDeviceNoGroupFree, "");
  if (AE_PermissionDenied) status = SetError(kErrDevicePermissionDenied, "");

  if (ZRPError) AE_Nothing = false;
  return status;
}

// Builds up to four sections, each skipped when its source byte is 0, so an all-zero report gives
// an empty string.
std::string AutoErrors::GetErrorString() const {
  static constexpr const char* kCrLf = "\r\n";
  std::string s;
  if (AE_UARTError != 0) {
    s += "Uart Error: ";
    // The bound keeps codes of 14 and above from reading past the table; they show the prefix
    // alone.
    if (AE_UARTError < kUartErrorTexts.size()) s += kUartErrorTexts[AE_UARTError];
    s += kCrLf;
  }
  if (AE_ErrorCount != 0) {
    s += std::to_string(AE_ErrorCount) + " erreurs: first: " + std::to_string(AE_FirstPacket) +
         " - Last: " + std::to_string(AE_LastPacket) + kCrLf;
  }
  if (AE_OtherErrors != 0) {
    // The raw number comes first, then the names of its set bits on the next line: 3 gives "Other
    // errors: 3" and " BadPCCommand PermissionDenied".
    s += "Other errors: " + std::to_string(AE_OtherErrors) + kCrLf;
    if (AE_BadPCCommand) s += " BadPCCommand";
    if (AE_PermissionDenied) s += " PermissionDenied";
    if (AE_LastAENotSend) s += " LastAENotSend";
    if (AE_ErasingFLASHError) s += " ErasingFLASHError";
    if (AE_ProgrammingFLASHError) s += " ProgrammingFLASHError";
    if (AE_NoGroupFree) s += " NoGroupFree";
    if (AE_ReadError) s += " ReadError";
    if (AE_BadGroupCommand) s += " BadGroupCommand";
    s += kCrLf;
  }
  if (AE_Info != 0) {
    s += "Infos: " + std::to_string(AE_Info) + kCrLf;
    if (AE_IsErasingFLASH) s += " IsErasingFLASH";
    if (AE_IsProgrammingFlash) s += " IsProgrammingFlash";
    if (AE_ReadStackSuspended) s += " ReadStackSuspended";
    if (AE_JTAGmode) s += " JTAGmode";
    if (AE_LastTestResult) s += " LastTestResult";
    if (AE_UserConnected) s += " UserConnected";
    if (AE_DisconnectGroup) s += " DisconnectGroup";
    if (AE_StartupEnd) s += " StartupEnd";
    s += kCrLf;
  }
  return s;
}

}  // namespace brevlink
