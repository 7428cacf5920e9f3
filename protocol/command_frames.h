// Building blocks of the device commands: the failure trap, the three
// packet-library steps, and the length rules of the data part.
#pragma once

#include <cstdint>
#include <utility>

#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "shell/checked_math.h"
#include "shell/runtime_error.h"

namespace brevlink::commands {

// Runs a command's body; a run-time failure inside it ends the command and is
// reported with an empty description. The report itself is outside the trap:
// a failure of the host's own SetError reaches the caller.
// Any object with the SetError of the component (the protocol object, its
// encoder) can run its operations through it.
template <typename Reporter, typename F>
int32_t Trapped(Reporter& p, F&& body) {
  int32_t failure = 0;
  try {
    return body();
  } catch (const RuntimeError& e) {
    failure = e.number();
  }
  return p.SetError(failure, "");
}

// A Boolean handed to an 8-bit command argument arrives as 255.
inline uint8_t Flag(bool v) { return v ? 255 : 0; }

// The frame's addressee: the 8-bit field widened (0-255).
inline int16_t Addressee(const Protocole& p) { return static_cast<int16_t>(p.Equipement); }

// The packet library hands its results over in variants; the byte array is
// moved out of the temporary, not copied (these run for every chunk of a
// transfer).
inline TB PlainPacket(uint8_t control, uint8_t location, int32_t address, uint8_t step, uint8_t length) {
  Variant v = Packets().CreateInternalPacketIntoTB(control, location, address, step, length);
  return std::move(v.ToTB());
}

inline TB CopyPacket(uint8_t control, uint8_t location1, int32_t address1, uint8_t step, int32_t length,
                     uint8_t location2, int32_t address2) {
  Variant v = Packets().CreateInternalPacketCopyIntoTB(control, location1, address1, step, length, location2, address2);
  return std::move(v.ToTB());
}

inline TB Frame(TB& internal, TB& data, const Protocole& p) {
  Variant v = Packets().CreatePacket(internal, data, Addressee(p));
  return std::move(v.ToTB());
}

inline TB CopyFrame(TB& internal, const Protocole& p) {
  Variant v = Packets().CreatePacketCopy(internal, Addressee(p));
  return std::move(v.ToTB());
}

// Length byte of a write or direct test: 1-255 as they are, 256 as 0; more
// fails with 6. An unallocated array fails with 9.
inline uint8_t DataLength(const TB& data) {
  int16_t n = checked::ToInt16(data.Count());
  if (n == 256) n = 0;
  return checked::ToByte(n);
}

// Length byte of an immediate execution: the leading byte and the data, so at
// most 254 data bytes.
inline uint8_t ImmediateLength(const TB& data) { return checked::ToByte(checked::Add(data.Count(), 1)); }

// Length of a copy or indirect test: 65536 travels as 0.
inline int32_t BlockLength(int32_t length) { return length == 65536 ? 0 : length; }

// The group number an execution's acknowledgement carries in bits 2-3 of its
// control byte. Fails with 9 when no acknowledgement was ever accepted.
inline uint8_t GroupFromAnswer(const TB& answer) { return static_cast<uint8_t>((answer[3] & 0x0C) / 4); }

// Priority marker in the Step position of an execution.
inline uint8_t PriorityMarker(bool high) { return high ? 0x55 : 0; }

}  // namespace brevlink::commands
