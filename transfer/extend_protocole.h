// ExtendProtocole: blocks of any length between PC byte arrays and device
// memory, cut into single device commands, and moves inside the device.
#pragma once

#include <cstdint>

#include "protocol/owned_object.h"

namespace brevlink {

class ExtendProtocole : public OwnedObject {
 public:
  // SetError: inherited from OwnedObject, with this engine as the source.

  // Writes the bytes of `tb` to `Location` from `Address` on; `MaxAdress` is the
  // highest address that may be written. No by-reference argument changes.
  int32_t CopyTBToZRPData(uint8_t Location, int32_t Address, const TB& tb, const int32_t& MaxAdress,
                          const bool& Virtual = true, const uint8_t& Step = 1);
  // Reads `Length` bytes of `Location` from `Address` on into `tb`, which is replaced.
  int32_t CopyZRPDataToTB(TB& tb, uint8_t Location, int32_t Address, int32_t Length, const bool& Virtual = true,
                          const uint8_t& Sequential = 1);
  // Moves `Length` units of `Location` from `AddressSource` to `AddressDest`
  // with one copy command.
  int32_t MoveData(uint8_t Location, int32_t AddressSource, int32_t AddressDest, int32_t Length);
};

}  // namespace brevlink
