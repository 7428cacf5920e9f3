// Commands on device memory: read, write, copy, and the two tests.
#include "protocol/command_frames.h"

namespace brevlink {

using namespace commands;

// Sends a read and leaves its answer in tb, which serves twice: it carries the Iterate byte out,
// then goes to SendReadFrame for the data. The array's earlier contents are lost even when the
// send fails.
int32_t Protocole::Read(TB& tb, uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual, uint8_t validation,
                        uint8_t Location, int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate) {
  return Trapped(*this, [&]() -> int32_t {
    // Has to come before the packet is built, since Location and Address go into it.
    if (Virtual != 0) TranslateVirtualAddress(Location, Address);
    // Bits 7 to 5 are 0, 1, 0 for a read. With Sequencial and validation set and the other flags
    // zero, the byte is 0x40 + 0x08 + 0x01 = 0x49.
    const uint8_t control = Packets().CreateCommandPacket(0, 1, 0, BitPacket16, Sequencial, Virtual, 0, validation);
    TB internal = PlainPacket(control, Location, Address, Step, Length);
    // The data part of a read is the single byte Iterate, held in the caller's array.
    tb.ReDim(1);
    tb[0] = Iterate;
    TB frame = Frame(internal, tb, *this);
    return SendReadFrame(tb, frame);
  });
}

// Runs Read on a local array and hands the bytes back as a Variant. A nonzero status becomes an
// empty Variant, so the caller learns that the read failed but not the number.
Variant Protocole::ReadV(uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual, uint8_t validation, uint8_t Location,
                         int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate) {
  TB tb;
  if (Read(tb, BitPacket16, Sequencial, Virtual, validation, Location, Address, Step, Length, Iterate) != 0)
    return Variant();
  Variant::Array bytes;
  bytes.reserve(tb.size());
  // Each byte becomes a Variant element of its own, so the result is an array of Variants and not
  // a byte array held in one.
  for (uint8_t b : tb) bytes.emplace_back(b);
  return Variant(std::move(bytes));
}

namespace {

// Common body of WWrite and WWriteTranslated, which differ only in the translate argument. It runs
// inside their Trapped call and sets up no trap of its own.
int32_t SendWrite(Protocole& p, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
                  uint8_t Location, int32_t Address, uint8_t Step, TB& TBData, bool translate) {
  // A broadcast is never acknowledged.
  if (p.Equipement == 255) validation = 0;
  // Checked before the translation, whose table read would already go out.
  const uint8_t length = DataLength(TBData);
  if (translate && Virtual != 0) p.TranslateVirtualAddress(Location, Address);
  // Virtual still sets bit 2 when translate is false. With ClearBefore and validation set and the
  // rest zero, the byte is 0x80 + 0x08 + 0x01 = 0x89.
  const uint8_t control = Packets().CreateCommandPacket(1, 0, 0, BitPacked16, ClearBefore, Virtual, 0, validation);
  TB internal = PlainPacket(control, Location, Address, Step, length);
  TB frame = Frame(internal, TBData, p);
  return p.SendWriteFrame(frame);
}

}  // namespace

int32_t Protocole::WWrite(uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
                          uint8_t Location, int32_t Address, uint8_t Step, TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    return SendWrite(*this, BitPacked16, ClearBefore, Virtual, validation, Location, Address, Step, TBData, true);
  });
}

// For a caller that has already translated: Location and Address go into the frame as given, while
// a nonzero Virtual still marks the command as virtual.
int32_t Protocole::WWriteTranslated(uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
                                    uint8_t Location, int32_t Address, uint8_t Step, TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    return SendWrite(*this, BitPacked16, ClearBefore, Virtual, validation, Location, Address, Step, TBData, false);
  });
}

// Sends a copy-form frame, which names two places and carries no caller data. Of the commands in
// this group it alone fills bit 1 of the control byte, from GroupUART.
int32_t Protocole::Copy(uint8_t AEStart, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation, uint8_t LocationDest,
                        int32_t AddressDest, uint8_t Step, int32_t Length, uint8_t LocationSource,
                        int32_t AddressSource) {
  return Trapped(*this, [&]() -> int32_t {
    // To the broadcast number 255 both bit 4 and bit 0 go out clear, whatever the caller asked
    // for. This must precede the control byte, which takes in both values.
    if (Equipement == 255) {
      AEStart = 0;
      validation = 0;
    }
    // One flag covers both ends, so a virtual address on one side and a direct one on the other
    // cannot be asked for.
    if (Virtual != 0) {
      TranslateVirtualAddress(LocationDest, AddressDest);
      TranslateVirtualAddress(LocationSource, AddressSource);
    }
    const uint8_t control =
        Packets().CreateCommandPacket(1, 1, 0, AEStart, ClearBefore, Virtual, GroupUART, validation);
    // The destination fills the first location and address, the source the second; swapping them
    // would reverse the copy.
    TB internal =
        CopyPacket(control, LocationDest, AddressDest, Step, BlockLength(Length), LocationSource, AddressSource);
    TB frame = CopyFrame(internal, *this);
    return SendCopyFrame(frame);
  });
}

// Compares device memory with the bytes in TBData. There is no Virtual argument and no
// translation: bit 2, which carries Virtual in reads and writes, carries Lower here.
int32_t Protocole::TestDirect(uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation, uint8_t Location,
                              int32_t Address, uint8_t Step, TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t length = DataLength(TBData);
    // Equal, Lower and validation set give 0xB5. With all three conditions zero and validation set
    // it is 0xA1, the same byte the immediate executions send.
    const uint8_t control = Packets().CreateCommandPacket(1, 0, 1, Equal, Greater, Lower, 0, validation);
    TB internal = PlainPacket(control, Location, Address, Step, length);
    TB frame = Frame(internal, TBData, *this);
    return SendWriteFrame(frame);
  });
}

// Compares two blocks of device memory, so it needs the copy-form packet with its second location
// and address. As in TestDirect, addresses go out untranslated.
int32_t Protocole::TestIndirect(uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation, uint8_t Location1,
                                int32_t Address1, uint8_t Step, int32_t Length, uint8_t Location2, int32_t Address2) {
  return Trapped(*this, [&]() -> int32_t {
    // Bit 6 is what sets this apart from TestDirect: Equal and validation alone give 0xF1 here and
    // 0xB1 there.
    const uint8_t control = Packets().CreateCommandPacket(1, 1, 1, Equal, Greater, Lower, 0, validation);
    TB internal = CopyPacket(control, Location1, Address1, Step, BlockLength(Length), Location2, Address2);
    TB frame = CopyFrame(internal, *this);
    // A copy-form frame, but acknowledged like any write.
    return SendWriteFrame(frame);
  });
}

}  // namespace brevlink
