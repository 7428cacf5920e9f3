// InternalProtocole: device commands encoded into byte arrays (internal packet
// followed by the data part) instead of being sent.
#pragma once

#include <cstdint>

#include "protocol/owned_object.h"

namespace brevlink {

// Builds device commands as bytes in tb. The class adds no state of its own, so the calls need no
// order among themselves, but those that read GroupUART need an owner to read it from. A
// successful call replaces tb and does not append to it: a caller that wants several commands in a
// row joins the arrays itself.
class InternalProtocole : public OwnedObject {
 public:
  // SetError: inherited from OwnedObject, with this encoder as the source.
  int32_t CreateInternalCopy(TB& tb, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
                             uint8_t LocationDest, int32_t AddressDest, uint8_t Step, int32_t Length,
                             uint8_t LocationSource, int32_t AddressSource);
  int32_t CreateInternalExecute(TB& tb, uint8_t ret, uint8_t Relative, uint8_t Virtual, uint8_t validation,
                                uint8_t Location, int32_t Address, uint8_t Iterate, bool HighPriority);
  // TBData must be another object than tb, because tb is resized before the data is read. It may
  // hold at most 254 bytes, as Iterate takes one place in the 8-bit count.
  int32_t CreateInternalExecuteImmediateByGroup(TB& tb, uint8_t validation, uint8_t Location, int32_t Address,
                                                bool HighPriority, uint8_t Iterate, const TB& TBData);
  int32_t CreateInternalEndRet(TB& tb, uint8_t validation);
  int32_t CreateInternalRead(TB& tb, uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual, uint8_t validation,
                             uint8_t Location, int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate);
  // TimeValue is split over the location and address fields of the packet.
  int32_t CreateInternalSuspend(TB& tb, uint8_t All, uint8_t validation, int16_t TimeValue);
  int32_t CreateInternalTestDirect(TB& tb, uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation,
                                   uint8_t Location, int32_t Address, uint8_t Step, const TB& TBData);
  int32_t CreateInternalTestInDirect(TB& tb, uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation,
                                     uint8_t Location1, int32_t Address1, uint8_t Step, int32_t Length,
                                     uint8_t Location2, int32_t Address2);
  int32_t CreateInternalWrite(TB& tb, uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
                              uint8_t Location, int32_t Address, uint8_t Step, const TB& TBData);
  int32_t CreateInternalResetCPU(TB& tb, bool NoFlash);
  // Groupe is independent of the owner's group.
  int32_t CreateInternalKillGroup(TB& tb, uint8_t Groupe, uint8_t validation);
};

}  // namespace brevlink
