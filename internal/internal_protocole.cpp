/*
 * Encodes each command in the same steps inside Trapped: a control byte from CreateCommandPacket,
 * an internal packet around it, then the data part joined behind. The first three arguments of
 * CreateCommandPacket are fixed by each method, and the next three carry its flags. Commands
 * without a data block end in a single byte, while the copy and the indirect test name two places
 * and have no data part. Each body returns 0 once tb holds the whole command.
 */
#include "internal/internal_protocole.h"

#include "protocol/command_frames.h"
#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "shell/helpers.h"

namespace brevlink {

namespace {

using commands::BlockLength;
using commands::DataLength;
using commands::ImmediateLength;
using commands::PriorityMarker;
using commands::Trapped;

// The internal packet stays as the packet library returned it until it is
// joined, so a packet that is no byte array fails at the join.
TB Join(const Variant& internal, const TB& data) { return ZrpString().CatTB(internal.ToTB(), data); }

// One-byte data part: `tb` becomes [byte] first, then internal packet + [byte].
void JoinOneByte(TB& tb, const Variant& internal, uint8_t byte) {
  tb.ReDim(1);
  tb[0] = byte;
  // tb is assigned only after Join returns, so a failed join leaves the caller with the single
  // byte.
  tb = Join(internal, tb);
}

}  // namespace

// The packet names both source and destination, so it is the whole command. tb is assigned last:
// if an earlier step throws, it keeps its former content.
int32_t InternalProtocole::CreateInternalCopy(TB& tb, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual,
                                              uint8_t validation, uint8_t LocationDest, int32_t AddressDest,
                                              uint8_t Step, int32_t Length, uint8_t LocationSource,
                                              int32_t AddressSource) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(1, 1, 0, BitPacked16, ClearBefore, Virtual, g, validation);
    Variant internal = Packets().CreateInternalPacketCopyIntoTB(control, LocationDest, AddressDest, Step,
                                                                BlockLength(Length), LocationSource, AddressSource);
    tb = internal.ToTB();
    return 0;
  });
}

// The priority marker goes into the argument where a read or write passes Step, and the packet's
// length is 0. Iterate follows the packet as its one data byte.
int32_t InternalProtocole::CreateInternalExecute(TB& tb, uint8_t ret, uint8_t Relative, uint8_t Virtual,
                                                 uint8_t validation, uint8_t Location, int32_t Address, uint8_t Iterate,
                                                 bool HighPriority) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(0, 1, 1, ret, Relative, Virtual, g, validation);
    Variant internal =
        Packets().CreateInternalPacketIntoTB(control, Location, Address, PriorityMarker(HighPriority), 0);
    JoinOneByte(tb, internal, Iterate);
    return 0;
  });
}

// Unlike the plain execute, this one carries the data itself, with Iterate in front of it. Iterate
// 2 and data AA BB CC give the packet followed by 02 AA BB CC, and the length in the packet counts
// four bytes.
int32_t InternalProtocole::CreateInternalExecuteImmediateByGroup(TB& tb, uint8_t validation, uint8_t Location,
                                                                 int32_t Address, bool HighPriority, uint8_t Iterate,
                                                                 const TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    // The leading byte's array is made first, so a length failure leaves [0].
    tb.ReDim(1);
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(1, 0, 1, 0, 0, 0, g, validation);
    // Leading byte plus data, as one 8-bit count: at most 254 data bytes.
    const uint8_t length = ImmediateLength(TBData);
    Variant internal =
        Packets().CreateInternalPacketIntoTB(control, Location, Address, PriorityMarker(HighPriority), length);
    tb[0] = Iterate;
    tb = Join(internal, ZrpString().CatTB(tb, TBData));
    return 0;
  });
}

// Shares its three leading zeros with the CPU reset and the group kill, which differ by the flags
// after them. Here these are zero too, so the control byte varies only with group and validation.
int32_t InternalProtocole::CreateInternalEndRet(TB& tb, uint8_t validation) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 0, 0, 0, 0, g, validation);
    Variant internal = Packets().CreateInternalPacketIntoTB(control, 0, 0, 0, 0);
    JoinOneByte(tb, internal, 0);
    return 0;
  });
}

// Length is the number of bytes asked for, not the size of what follows: the data part is still
// the single Iterate byte.
int32_t InternalProtocole::CreateInternalRead(TB& tb, uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual,
                                              uint8_t validation, uint8_t Location, int32_t Address, uint8_t Step,
                                              uint8_t Length, uint8_t Iterate) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(0, 1, 0, BitPacket16, Sequencial, Virtual, g, validation);
    // Length 0 asks the device for 256 bytes.
    Variant internal = Packets().CreateInternalPacketIntoTB(control, Location, Address, Step, Length);
    JoinOneByte(tb, internal, Iterate);
    return 0;
  });
}

// Takes no group from the owner: the control byte gets group 0, and All goes in as the first flag.
int32_t InternalProtocole::CreateInternalSuspend(TB& tb, uint8_t All, uint8_t validation, int16_t TimeValue) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 1, All, 0, 0, 0, validation);
    // Low byte in the location, the rest (rounded toward zero) in the address.
    const auto low = static_cast<uint8_t>(TimeValue & 0xFF);
    // For 1000 the low byte is 232 and this is 3, as 3 * 256 + 232 = 1000. For -1 the low byte is
    // 255 and this is 0, where a right shift would give -1.
    const int32_t high = TimeValue / 256;
    Variant internal = Packets().CreateInternalPacketIntoTB(control, low, high, 0, 0);
    JoinOneByte(tb, internal, 0);
    return 0;
  });
}

// The fixed arguments are those of the immediate execute, which passes zero for all three flags.
// Equal, Greater and Lower are therefore what sets the two control bytes apart.
int32_t InternalProtocole::CreateInternalTestDirect(TB& tb, uint8_t Equal, uint8_t Greater, uint8_t Lower,
                                                    uint8_t validation, uint8_t Location, int32_t Address, uint8_t Step,
                                                    const TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    // Taken before the packet is built because the packet carries the length of the data joined
    // behind it.
    const uint8_t length = DataLength(TBData);
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(1, 0, 1, Equal, Greater, Lower, g, validation);
    Variant internal = Packets().CreateInternalPacketIntoTB(control, Location, Address, Step, length);
    tb = Join(internal, TBData);
    return 0;
  });
}

// Uses the two-place packet of the copy. The third fixed argument, 1 here and 0 there, tells the
// two commands apart, and the flags hold the comparison.
int32_t InternalProtocole::CreateInternalTestInDirect(TB& tb, uint8_t Equal, uint8_t Greater, uint8_t Lower,
                                                      uint8_t validation, uint8_t Location1, int32_t Address1,
                                                      uint8_t Step, int32_t Length, uint8_t Location2,
                                                      int32_t Address2) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(1, 1, 1, Equal, Greater, Lower, g, validation);
    Variant internal = Packets().CreateInternalPacketCopyIntoTB(control, Location1, Address1, Step, BlockLength(Length),
                                                                Location2, Address2);
    tb = internal.ToTB();
    return 0;
  });
}

// The packet states the length of TBData, and the same bytes follow it unchanged. tb is replaced
// only by the finished join.
int32_t InternalProtocole::CreateInternalWrite(TB& tb, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual,
                                               uint8_t validation, uint8_t Location, int32_t Address, uint8_t Step,
                                               const TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t length = DataLength(TBData);
    const uint8_t g = Owner()->GroupUART;
    const uint8_t control = Packets().CreateCommandPacket(1, 0, 0, BitPacked16, ClearBefore, Virtual, g, validation);
    Variant internal = Packets().CreateInternalPacketIntoTB(control, Location, Address, Step, length);
    tb = Join(internal, TBData);
    return 0;
  });
}

// Group and validation are fixed at 0, so a caller cannot choose them. NoFlash travels as 255 or 0
// in the argument where other commands pass Virtual.
int32_t InternalProtocole::CreateInternalResetCPU(TB& tb, bool NoFlash) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 0, 1, 1, NoFlash ? 255 : 0, 0, 0);
    // -23131 is 0xA5A5 read as a signed 16-bit number, so location, address, step, length and the
    // data byte all repeat the same byte.
    Variant internal = Packets().CreateInternalPacketIntoTB(control, 0xA5, -23131, 0xA5, 0xA5);
    JoinOneByte(tb, internal, 0xA5);
    return 0;
  });
}

// The group to act on travels in the data byte. The control byte gets group 0, and the owner's own
// group is not read.
int32_t InternalProtocole::CreateInternalKillGroup(TB& tb, uint8_t Groupe, uint8_t validation) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 0, 1, 0, 0, 0, validation);
    Variant internal = Packets().CreateInternalPacketIntoTB(control, 0x5A, 0x5A5A, 0x5A, 0x5A);
    JoinOneByte(tb, internal, Groupe);
    return 0;
  });
}

}  // namespace brevlink
