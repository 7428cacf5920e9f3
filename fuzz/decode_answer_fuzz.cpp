// The status report decoder on any value a caller can hand it: byte arrays
// of any length (unallocated included), arrays of variants of any type, and
// plain values; a host whose answer is taken from the input.
//
// What must hold: anything but 16 bytes marks the report malformed (ZRPError
// true, AE_Nothing false) and changes no other field, reports nothing and
// gives 0; 16 bytes set every field from its bits, report exactly the four
// conditions that are set, in their order, and give the host's answer to the
// last one; an array element that is no byte fails with 13 or 6 and changes
// nothing; the text renders every decoded value without failing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "autoerrors/auto_errors.h"
#include "fuzz/fuzz_check.h"
#include "protocol/protocole.h"
#include "shell/globals.h"
#include "shell/object_registry.h"
#include "shell/runtime_error.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/recording_host.h"

namespace {

using brevlink::AutoErrors;
using brevlink::TB;
using brevlink::Variant;

// Every field but ZRPError and AE_Nothing, as numbers.
std::vector<int> Fields(const AutoErrors& a) {
  return {a.AE_TimeOut,
          a.AE_StartupEnd,
          a.AE_UserConnected,
          a.AE_DisconnectGroup,
          a.AE_CommandWorking,
          a.AE_LastPacket,
          a.AE_FirstPacket,
          a.AE_ErrorCount,
          a.AE_OtherErrors,
          a.AE_Info,
          a.AE_UARTNo,
          a.AE_UARTError,
          a.AE_ReadExclusive,
          a.AE_WriteExclusive,
          a.AE_ReadStackFull,
          a.AE_WriteStackFull,
          a.AE_BadPCCommand,
          a.AE_PermissionDenied,
          a.AE_ErasingFLASHError,
          a.AE_ProgrammingFLASHError,
          a.AE_FlashError,
          a.AE_NoGroupFree,
          a.AE_BadGroupCommand,
          a.AE_IsErasingFLASH,
          a.AE_IsProgrammingFlash,
          a.AE_ReadStackSuspended,
          a.AE_JTAGmode,
          a.AE_LastTestResult,
          a.AE_LastCommandExecuted,
          a.AE_ExecFlash1,
          a.AE_ExecFlash2,
          a.AE_CommandRunning,
          a.AE_ExecGroupNo,
          a.AE_ReadError,
          a.AE_LastAENotSend,
          a.AE_IsInKernel,
          a.AE_IsCopying};
}

bool Bit(uint8_t v, int b) { return ((v >> b) & 1) != 0; }

void CheckDecoded(const AutoErrors& a, const std::vector<uint8_t>& r, int16_t group_before) {
  FUZZ_CHECK(a.AE_LastCommandExecuted == r[3]);
  FUZZ_CHECK(a.AE_UARTNo == ((r[3] >> 1) & 1));
  FUZZ_CHECK(a.AE_ExecGroupNo == (r[3] != 0 ? (r[3] >> 2) & 3 : group_before));
  FUZZ_CHECK(a.AE_UARTError == r[4] && a.AE_LastPacket == r[5] && a.AE_ErrorCount == r[6]);
  FUZZ_CHECK(a.AE_FirstPacket == r[7] && a.AE_OtherErrors == r[8] && a.AE_Info == r[9]);
  const bool errors[] = {a.AE_BadPCCommand,          a.AE_PermissionDenied, a.AE_LastAENotSend, a.AE_ErasingFLASHError,
                         a.AE_ProgrammingFLASHError, a.AE_NoGroupFree,      a.AE_ReadError,     a.AE_BadGroupCommand};
  const bool states[] = {a.AE_IsErasingFLASH, a.AE_IsProgrammingFlash, a.AE_ReadStackSuspended, a.AE_JTAGmode,
                         a.AE_LastTestResult, a.AE_UserConnected,      a.AE_DisconnectGroup,    a.AE_StartupEnd};
  for (int b = 0; b < 8; ++b) FUZZ_CHECK(errors[b] == Bit(r[8], b) && states[b] == Bit(r[9], b));
  FUZZ_CHECK(a.AE_FlashError == (Bit(r[8], 3) || Bit(r[8], 4)));
  FUZZ_CHECK(a.AE_ExecFlash1 == r[10] && a.AE_ExecFlash2 == r[11] && a.AE_CommandRunning == r[12]);
  FUZZ_CHECK(a.AE_CommandWorking == r[12]);
  FUZZ_CHECK(a.AE_IsCopying == ((r[12] & 0xE0) == 0xC0));
  FUZZ_CHECK(a.AE_IsInKernel == (r[10] == 0 && r[11] == 0));
  bool nothing = !a.ZRPError;
  for (int i = 4; i <= 11; ++i) nothing = nothing && r[i] == 0;
  FUZZ_CHECK(a.AE_Nothing == nothing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  brevlink::EnsureStarted();
  // Kept for the whole run (never destroyed, so that no exit order matters).
  static auto* control = new brevlink::ScopedRegistration(
      brevlink::kSerialControlName, [] { return std::make_shared<brevlink::test::FakeSerialControl>(); });
  (void)control;
  const uint8_t mode = data[0];
  const uint8_t host_mode = data[1];
  const uint8_t preset = data[2];
  data += 3;
  size -= 3;

  auto proto = brevlink::Protocole::Create();
  brevlink::test::RecordingHost host;
  if (host_mode & 1) proto->Upgrade(host.host());
  host.answer = [host_mode](int32_t n) { return (host_mode & 2) ? 0 : (host_mode & 4) ? n ^ 0x55 : n; };
  AutoErrors& a = *proto->mAE;
  a.ZRPError = preset & 1;
  a.AE_ExecGroupNo = static_cast<int16_t>(preset >> 1);
  a.AE_ReadExclusive = preset & 0x80;

  Variant answer;
  bool bytes16 = false;
  bool may_fail = false;
  switch (mode % 5) {
    case 0:
      answer = Variant(TB(data, size));
      bytes16 = size == 16;
      break;
    case 1:
      answer = Variant(TB());  // unallocated
      break;
    case 2: {
      // An array of variants, each element's type from the input.
      Variant::Array arr;
      bool all_bytes = true;
      for (size_t i = 0; i + 1 < size; i += 2) {
        switch (data[i] % 4) {
          case 0:
            arr.emplace_back(data[i + 1]);
            break;
          case 1:
            arr.emplace_back(static_cast<int16_t>(data[i + 1] * 3 - 100));
            all_bytes = false;
            break;
          case 2:
            arr.emplace_back(std::string(1, static_cast<char>(data[i + 1])));
            all_bytes = false;
            break;
          default:
            arr.emplace_back(data[i + 1] / 7.0);
            all_bytes = false;
            break;
        }
      }
      bytes16 = arr.size() == 16 && all_bytes;
      may_fail = arr.size() == 16 && !all_bytes;
      answer = Variant(std::move(arr));
      break;
    }
    case 3:
      answer = Variant(std::string(reinterpret_cast<const char*>(data), size));
      break;
    default:
      answer = Variant(static_cast<int32_t>(size));
      break;
  }

  const std::vector<int> before = Fields(a);
  const bool zrp_before = a.ZRPError;
  const bool nothing_before = a.AE_Nothing;
  const int16_t group_before = a.AE_ExecGroupNo;
  int32_t status = 0;
  try {
    status = a.DecodeAnswer(answer);
  } catch (const brevlink::RuntimeError& e) {
    FUZZ_CHECK(may_fail && (e.number() == brevlink::kErrTypeMismatch || e.number() == brevlink::kErrOverflow));
    FUZZ_CHECK(Fields(a) == before && a.ZRPError == zrp_before && a.AE_Nothing == nothing_before);
    FUZZ_CHECK(host.reports.empty());
    proto->Destroy();
    return 0;
  }

  if (!bytes16 && !may_fail) {
    FUZZ_CHECK(a.ZRPError && !a.AE_Nothing && status == 0);
    FUZZ_CHECK(Fields(a) == before);
    FUZZ_CHECK(host.reports.empty());
  } else {
    std::vector<uint8_t> r(16);
    if (answer.IsBytes()) {
      r = answer.ToTB().bytes();
    } else {
      const auto& arr = answer.ToArray();
      for (size_t i = 0; i < 16; ++i) r[i] = arr[i].ToByte();
    }
    FUZZ_CHECK(a.ZRPError == zrp_before);
    CheckDecoded(a, r, group_before);
    std::vector<int32_t> want;
    if (Bit(r[8], 3) || Bit(r[8], 4)) want.push_back(static_cast<int32_t>(0x80040029));
    if (Bit(r[8], 0)) want.push_back(static_cast<int32_t>(0x8004002A));
    if (Bit(r[8], 5)) want.push_back(static_cast<int32_t>(0x8004002B));
    if (Bit(r[8], 1)) want.push_back(static_cast<int32_t>(0x8004002C));
    if (host_mode & 1) {
      FUZZ_CHECK(host.Numbers() == want);
      FUZZ_CHECK(status == (want.empty() ? 0 : host.answer(want.back())));
    } else {
      FUZZ_CHECK(status == (want.empty() ? 0 : want.back()));
    }
  }

  const std::string text = a.GetErrorString();
  FUZZ_CHECK(text.empty() == (a.AE_UARTError == 0 && a.AE_ErrorCount == 0 && a.AE_OtherErrors == 0 && a.AE_Info == 0));
  FUZZ_CHECK(text.empty() || text.substr(text.size() - 2) == "\r\n");
  proto->Destroy();
  return 0;
}
