// Virtual locations: the device keeps a table at VirtualLoc:VirtualAdr with
// one 4-byte entry per virtual location number; bytes 1-3 of an entry hold the
// real location and the address (low byte first). The table only exists
// while the device runs its kernel.
#include "autoerrors/auto_errors.h"
#include "protocol/protocole.h"
#include "shell/checked_math.h"
#include "shell/helpers.h"

namespace brevlink {

int32_t Protocole::ResolveVirtualAddress(uint8_t& Location, int32_t& Address) {
  if (!AEObj().AE_IsInKernel || VirtualLoc == 0 || VirtualAdr == 0) return 0;
  const int32_t entry = checked::Add(checked::Add(VirtualAdr, checked::Mul(4, Location)), 1);
  TB tb;
  const int32_t status = Read(tb, 0, 0, 0, 0, VirtualLoc, entry, 1, 3, 1);
  // A table read that failed, or that gave too few bytes, leaves no
  // translation: going on with the bytes at hand would reach a wrong place.
  if (status != 0 || tb.size() < 3) Raise(kErrSubscript);
  Location = tb[0];
  Address = MorvixStandard().BytesToLong(tb[2], tb[1]);
  return status;
}

}  // namespace brevlink
