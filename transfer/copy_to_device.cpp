// PC-to-device copy: the block goes out in write chunks. On a full-duplex
// link every chunk is acknowledged (late above the threshold); on a
// half-duplex link the chunks go out unacknowledged between two readings of
// the device's auto-error report, and a report with errors has the whole
// block written once more, acknowledged.
#include "autoerrors/auto_errors.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"
#include "transfer/transfer_steps.h"

namespace brevlink {

using namespace transfer;

namespace {

// Requests the device's auto-error report and returns the status of that
// request itself. With late write checking its acknowledgement would still be
// pending when ReadAutoError returns, and the error count read next would be
// an old one; so it is checked at once.
int32_t ReadAutoErrorNow(Protocole& owner) {
  int32_t status = owner.ReadAutoError();
  if (owner.WritePending) {
    const int32_t own = owner.CheckWritePendingAnswer();
    if (status == 0) status = own;
  }
  return status;
}

}  // namespace

int32_t ExtendProtocole::CopyTBToZRPData(uint8_t Location, int32_t Address, const TB& tb, const int32_t& MaxAdress,
                                         const bool& Virtual, const uint8_t& Step) {
  // Everything is taken at the call: the host's events may change the
  // caller's variables while the copy waits.
  const TB data = tb;
  const int32_t n = data.Count();
  const int32_t max_adress = MaxAdress;
  const uint8_t virtual_flag = Virtual ? 255 : 0;
  const uint8_t step = Step;

  try {
    const auto owner = Owner();
    uint8_t validation = Held(owner->Com)->IsFullDuplex() ? 1 : 0;
    int32_t status = 0;
    // Where the block goes. Through a virtual location it is translated once,
    // before the first chunk: the table gives where the block starts and the
    // chunks follow on from there (translated one by one, each would land on
    // the first).
    uint8_t location = Location;
    int32_t start = Address;
    bool translated = false;

    for (;;) {  // one pass over the block; a second only after a half-duplex pass with errors
      int32_t offset = 0;
      int32_t remaining = n;
      owner->SetProgress(Variant(int32_t{0}));
      if (n > kLateCheckThreshold) owner->WriteLateCheck(true);
      if (validation == 0) {
        status = ReadAutoErrorNow(*owner);
        if (status == kErrNoAnswer) return status;
      }
      if (checked::Add(Address, n) > checked::Add(max_adress, 1)) {
        status = SetError(kErrPastMaxAdress, "WriteFileToZRP");
        break;
      }

      if (virtual_flag != 0 && !translated && remaining > 0) {
        owner->TranslateVirtualAddress(location, start);
        translated = true;
      }
      bool chunk_failed = false;
      int32_t addr = start;
      while (remaining > 0) {
        const int32_t size = remaining >= kWriteChunk ? kWriteChunk : remaining;
        TB chunk(data.data() + offset, static_cast<size_t>(size));
        status = owner->WWriteTranslated(0, 0, virtual_flag, validation, location, addr, step, chunk);
        if (status != 0) {
          chunk_failed = true;
          break;
        }
        offset = checked::Add(offset, size);
        addr = checked::Add(addr, size);
        remaining = checked::Sub(remaining, size);
        owner->SetProgress(Variant(Percent(remaining, n)));
      }
      if (chunk_failed) break;

      status = owner->CheckWritePendingAnswer();
      if (validation == 1) break;

      status = ReadAutoErrorNow(*owner);
      if (status == kErrNoAnswer) return status;
      if (Held(owner->mAE)->AE_ErrorCount > 0) {
        validation = 1;
        continue;
      }
      break;
    }

    owner->WriteLateCheck(false);
    return status;
  } catch (const RuntimeError& e) {
    return SetError(e.number(), "");
  }
}

}  // namespace brevlink
