// The packet library: builds frames of the wire format and checks answer CRCs.
// One instance per thread, like the helpers; a test may install a recording
// double for its thread. Results "held in a variant" are Variants holding a
// byte array, which the callers convert (13 when they hold none).
#pragma once

#include <cstdint>
#include <memory>

#include "shell/variant.h"

namespace brevlink {

class PacketLibrary {
 public:
  virtual ~PacketLibrary() = default;

  // Sets the CRC setting for later frames and checks.
  virtual void SetCRC(int32_t value) = 0;
  // 1 valid; 2 byte 0 is not 0xAA; 3 length is not N + 12; 4 CRC differs; 5 stop byte.
  virtual uint8_t VerifyCRC(TB& answer) = 0;
  // The first value gives bit 7, the eighth bit 0; a nonzero value sets its bit.
  virtual uint8_t CreateCommandPacket(uint8_t b7, uint8_t b6, uint8_t b5, uint8_t b4, uint8_t b3, uint8_t b2,
                                      uint8_t b1, uint8_t b0) = 0;
  // 6 bytes: control, Location, Address low, high, Step, Length. An Address
  // outside -32768..65535 fails with 6.
  virtual Variant CreateInternalPacketIntoTB(uint8_t control, uint8_t location, int32_t address, uint8_t step,
                                             uint8_t length) = 0;
  // 10 bytes: control, first location, address low, high, Step, Length low,
  // high, second location, address low, high. Addresses outside
  // -32768..65535 and a Length outside 0..65535 fail with 6.
  virtual Variant CreateInternalPacketCopyIntoTB(uint8_t control, uint8_t location1, int32_t address1, uint8_t step,
                                                 int32_t length, uint8_t location2, int32_t address2) = 0;
  // The frame around a 6-byte internal packet and 1 to 256 data bytes. An
  // empty or unallocated data part fails with 9, more than 256 bytes with 6,
  // an internal packet of another size with 5.
  virtual Variant CreatePacket(TB& internal, TB& data, int16_t equipement) = 0;
  // The 16-byte frame of a 10-byte copy-form internal packet (5 otherwise).
  virtual Variant CreatePacketCopy(TB& internal, int16_t equipement) = 0;
};

// The project's own packet library.
class ZrpPacketLibrary : public PacketLibrary {
 public:
  void SetCRC(int32_t value) override { crc_initial_ = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF); }
  uint8_t VerifyCRC(TB& answer) override;
  uint8_t CreateCommandPacket(uint8_t b7, uint8_t b6, uint8_t b5, uint8_t b4, uint8_t b3, uint8_t b2, uint8_t b1,
                              uint8_t b0) override;
  Variant CreateInternalPacketIntoTB(uint8_t control, uint8_t location, int32_t address, uint8_t step,
                                     uint8_t length) override;
  Variant CreateInternalPacketCopyIntoTB(uint8_t control, uint8_t location1, int32_t address1, uint8_t step,
                                         int32_t length, uint8_t location2, int32_t address2) override;
  Variant CreatePacket(TB& internal, TB& data, int16_t equipement) override;
  Variant CreatePacketCopy(TB& internal, int16_t equipement) override;

  uint16_t crc_initial() const { return crc_initial_; }

 private:
  TB Frame(const uint8_t* internal6, const uint8_t* data, size_t n, int16_t equipement) const;
  uint16_t crc_initial_ = 0xA010;
};

// The current thread's packet library.
PacketLibrary& Packets();
// Installs `lib` for the current thread (null restores the thread's own).
void InstallPacketLibrary(std::shared_ptr<PacketLibrary> lib);

class ScopedPacketLibrary {
 public:
  explicit ScopedPacketLibrary(std::shared_ptr<PacketLibrary> lib) { InstallPacketLibrary(std::move(lib)); }
  ~ScopedPacketLibrary() { InstallPacketLibrary(nullptr); }
  ScopedPacketLibrary(const ScopedPacketLibrary&) = delete;
  ScopedPacketLibrary& operator=(const ScopedPacketLibrary&) = delete;
};

}  // namespace brevlink
