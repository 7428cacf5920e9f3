// A move inside one device location: one copy command, run downwards from the
// last unit when the destination lies above the source, so that an
// overlapping source is read before it is overwritten.
#include "protocol/protocole.h"
#include "transfer/extend_protocole.h"
#include "transfer/transfer_steps.h"

namespace brevlink {

int32_t ExtendProtocole::MoveData(uint8_t Location, int32_t AddressSource, int32_t AddressDest, int32_t Length) {
  try {
    const auto owner = Owner();
    if (AddressSource < AddressDest) {
      const int32_t last_dest = checked::Sub(checked::Add(AddressDest, Length), 1);
      const int32_t last_source = checked::Sub(checked::Add(AddressSource, Length), 1);
      return owner->Copy(0, 0, 0, 1, Location, last_dest, 0xFF, Length, Location, last_source);
    }
    if (AddressSource > AddressDest)
      return owner->Copy(0, 0, 0, 1, Location, AddressDest, 1, Length, Location, AddressSource);
    return 0;
  } catch (const RuntimeError& e) {
    return SetError(e.number(), "");
  }
}

}  // namespace brevlink
