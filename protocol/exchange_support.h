// What the exchanges and the pending-answer checks share: the error numbers
// of the answer checks, the test that an answer belongs to the frame that was
// sent, and the way they reach the objects of the protocol's fields.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/wire_format.h"
#include "shell/byte_array.h"

namespace brevlink {

// No complete answer within the time-out.
inline constexpr int32_t kErrAnswerTimeOut = static_cast<int32_t>(0x80040001);
// A read's time-out found exactly 16 bytes waiting: an acknowledgement, not data.
inline constexpr int32_t kErrReadGotAck = static_cast<int32_t>(0x80040007);
// Bad answer frame: no start byte, incomplete, or CRC refused.
inline constexpr int32_t kErrBadAnswerFrame = static_cast<int32_t>(0x8004001F);
// The answer carries another command code than the frame sent.
inline constexpr int32_t kErrOtherRequest = static_cast<int32_t>(0x80040020);
// Bytes were still waiting after a failed read attempt.
inline constexpr int32_t kErrBytesLeft = static_cast<int32_t>(0x8004002E);
// A write acknowledgement with a nonzero validation byte.
inline constexpr int32_t kErrNotValidated = static_cast<int32_t>(0x80042003);

// An acknowledgement's size, as the port counts.
inline constexpr int32_t kAck = static_cast<int32_t>(wire::kAckSize);
// Pause of the read check's polling loop (it ends early once the answer is
// in); the check looks at its time limit once per pause.
inline constexpr int64_t kReadPollMs = 200;

// Offset of the validation byte in a 16-byte acknowledgement.
inline constexpr size_t kOffValidation = 6;
// The control byte of ReadAutoError, whose acknowledgement has its own time-out.
inline constexpr uint8_t kReadAutoErrorControl = 0x41;

// The answer's command code (bits 7-5 of byte 3) is that of the frame sent.
inline bool SameCommand(const TB& answer, const TB& frame) {
  return (answer[wire::kOffControl] & wire::kCodeMask) == (frame[wire::kOffControl] & wire::kCodeMask);
}

// A data answer repeats bytes 4 to 8 of its read request (Location, Address,
// Step, Length). When one read request is lost on the line, the answer to the
// next one arrives in its place; only this tells them apart.
inline bool EchoesRequest(const TB& answer, const TB& frame) {
  for (size_t i = wire::kOffLocation; i <= wire::kOffLength; ++i)
    if (answer[static_cast<int64_t>(i)] != frame[static_cast<int64_t>(i)]) return false;
  return true;
}

// The object a field holds, kept alive for the call (the host may replace or
// release it from its events while a wait runs); 91 when the field is empty.
template <typename T>
std::shared_ptr<T> Need(const std::shared_ptr<T>& p) {
  if (!p) Raise(kErrObjectNotSet);
  return p;
}

}  // namespace brevlink
