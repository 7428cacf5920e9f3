/*
 * Builds command frames and checks answers against the same layout: start byte, addressee, size,
 * six internal bytes, data, CRC and stop byte. Callers first make a control byte, then an internal
 * packet from it, then a frame around that; plain and copy forms end in the same private Frame.
 * The CRC setting is shared by building and checking, so changing it affects both. Each thread has
 * its own library, which an installed one can stand in for.
 */
#include "protocol/packet_library.h"

#include "protocol/crc16.h"
#include "protocol/wire_format.h"

namespace brevlink {

using namespace wire;

namespace {
// Accepts signed and unsigned 16-bit notations alike, so -1 and 65535 both travel as FF FF.
void CheckAddress(int32_t address) {
  if (address < -32768 || address > 65535) Raise(kErrOverflow);
}
}  // namespace

// Reports the first fault met, in the order start, length, CRC, stop. The length test must precede
// the CRC, whose offsets count back from the end of the array.
uint8_t ZrpPacketLibrary::VerifyCRC(TB& answer) {
  const size_t n = answer.size();
  if (n == 0 || answer.data()[0] != kStartByte) return kFrameBadStart;
  if (n < kMinFrame || n != DataSize(answer.data()[kOffSize]) + kOverhead) return kFrameBadLength;
  const uint8_t* p = answer.data();
  // Leaves out the start byte, the two CRC bytes and the stop byte: in a 13-byte frame it covers
  // bytes 1 to 9.
  const uint16_t crc = Crc16(crc_initial_, p + 1, n - 4);
  if (p[n - 3] != static_cast<uint8_t>(crc & 0xFF) || p[n - 2] != static_cast<uint8_t>(crc >> 8)) return kFrameBadCrc;
  if (p[n - 1] != kStopByte) return kFrameBadStop;
  return kFrameValid;
}

uint8_t ZrpPacketLibrary::CreateCommandPacket(uint8_t b7, uint8_t b6, uint8_t b5, uint8_t b4, uint8_t b3, uint8_t b2,
                                              uint8_t b1, uint8_t b0) {
  const uint8_t v[8] = {b7, b6, b5, b4, b3, b2, b1, b0};
  uint8_t c = 0;
  for (int i = 0; i < 8; ++i)
    if (v[i]) c |= static_cast<uint8_t>(0x80 >> i);
  return c;
}

Variant ZrpPacketLibrary::CreateInternalPacketIntoTB(uint8_t control, uint8_t location, int32_t address, uint8_t step,
                                                     uint8_t length) {
  CheckAddress(address);
  // The conversion wraps negatives: -2 becomes 0xFFFE and goes out as FE, FF.
  const auto a = static_cast<uint16_t>(address);
  return TB{control, location, static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>(a >> 8), step, length};
}

Variant ZrpPacketLibrary::CreateInternalPacketCopyIntoTB(uint8_t control, uint8_t location1, int32_t address1,
                                                         uint8_t step, int32_t length, uint8_t location2,
                                                         int32_t address2) {
  CheckAddress(address1);
  CheckAddress(address2);
  if (length < 0 || length > 65535) Raise(kErrOverflow);
  const auto a1 = static_cast<uint16_t>(address1);
  const auto a2 = static_cast<uint16_t>(address2);
  const auto l = static_cast<uint16_t>(length);
  return TB{control,
            location1,
            static_cast<uint8_t>(a1 & 0xFF),
            static_cast<uint8_t>(a1 >> 8),
            step,
            static_cast<uint8_t>(l & 0xFF),
            static_cast<uint8_t>(l >> 8),
            location2,
            static_cast<uint8_t>(a2 & 0xFF),
            static_cast<uint8_t>(a2 >> 8)};
}

// Does no checking; CreatePacket and CreatePacketCopy must have settled the sizes. n is the count
// of data bytes, at most 256.
TB ZrpPacketLibrary::Frame(const uint8_t* internal6, const uint8_t* data, size_t n, int16_t equipement) const {
  TB f = TB::Zeros(n + kOverhead);
  uint8_t* p = f.data();
  p[0] = kStartByte;
  p[kOffAddressee] = static_cast<uint8_t>(equipement & 0xFF);
  p[kOffSize] = static_cast<uint8_t>(n & 0xFF);  // 256 travels as 0
  for (size_t i = 0; i < kInternalPacketSize; ++i) p[kOffControl + i] = internal6[i];
  for (size_t i = 0; i < n; ++i) p[kOffData + i] = data[i];
  // Covers addressee, size, the six internal bytes and the n data bytes, the same span VerifyCRC
  // recomputes.
  const uint16_t crc = Crc16(crc_initial_, p + 1, 8 + n);
  p[9 + n] = static_cast<uint8_t>(crc & 0xFF);
  p[10 + n] = static_cast<uint8_t>(crc >> 8);
  p[11 + n] = kStopByte;
  return f;
}

Variant ZrpPacketLibrary::CreatePacket(TB& internal, TB& data, int16_t equipement) {
  if (!data.allocated() || data.empty()) Raise(kErrSubscript);
  if (data.size() > kMaxData) Raise(kErrOverflow);
  if (internal.size() != kInternalPacketSize) Raise(kErrInvalidCall);
  return Frame(internal.data(), data.data(), data.size(), equipement);
}

Variant ZrpPacketLibrary::CreatePacketCopy(TB& internal, int16_t equipement) {
  if (internal.size() != kInternalCopyPacketSize) Raise(kErrInvalidCall);
  // The ten bytes are split 6 + 4: the high length byte and the second location and address travel
  // as the data part, so the size byte is 4 and the frame 16 bytes long.
  return Frame(internal.data(), internal.data() + kInternalPacketSize, 4, equipement);
}

namespace {
// The thread's own library keeps its CRC setting while another is installed, since SetCRC through
// Packets() reaches only the installed one.
struct ThreadPackets {
  std::shared_ptr<PacketLibrary> installed;
  ZrpPacketLibrary own;
};
ThreadPackets& Tls() {
  thread_local ThreadPackets t;
  return t;
}
}  // namespace

// Do not keep the reference across InstallPacketLibrary, which may destroy the library it refers
// to.
PacketLibrary& Packets() {
  auto& t = Tls();
  return t.installed ? *t.installed : static_cast<PacketLibrary&>(t.own);
}

void InstallPacketLibrary(std::shared_ptr<PacketLibrary> lib) { Tls().installed = std::move(lib); }

}  // namespace brevlink
