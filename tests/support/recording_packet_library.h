// A packet library that records every call (by name and arguments) and then
// does what the real one does, so frames stay real.
#pragma once

#include <string>
#include <vector>

#include "protocol/packet_library.h"

namespace brevlink::test {

struct PacketCall {
  std::string name;
  std::vector<int64_t> args;  // the numeric arguments, in order
  TB tb1, tb2;                // byte-array arguments, when the call has them
};

class RecordingPacketLibrary : public ZrpPacketLibrary {
 public:
  void SetCRC(int32_t value) override;
  uint8_t VerifyCRC(TB& answer) override;
  uint8_t CreateCommandPacket(uint8_t b7, uint8_t b6, uint8_t b5, uint8_t b4, uint8_t b3, uint8_t b2, uint8_t b1,
                              uint8_t b0) override;
  Variant CreateInternalPacketIntoTB(uint8_t control, uint8_t location, int32_t address, uint8_t step,
                                     uint8_t length) override;
  Variant CreateInternalPacketCopyIntoTB(uint8_t control, uint8_t location1, int32_t address1, uint8_t step,
                                         int32_t length, uint8_t location2, int32_t address2) override;
  Variant CreatePacket(TB& internal, TB& data, int16_t equipement) override;
  Variant CreatePacketCopy(TB& internal, int16_t equipement) override;

  std::vector<PacketCall> calls;
  std::vector<PacketCall> CallsNamed(const std::string& name) const;
  // When set, the named call fails with this run-time number.
  std::string fail_call;
  int32_t fail_number = 0;

 private:
  void MaybeFail(const char* name) const;
};

}  // namespace brevlink::test
