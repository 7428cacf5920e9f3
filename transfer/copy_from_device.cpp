// Device-to-PC copy: the block comes in read chunks, gathered in address
// order. On a full-duplex link a large block is read late: each read sends the
// request for its chunk and returns the answer to the one before.
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"
#include "transfer/transfer_steps.h"

namespace brevlink {

using namespace transfer;

int32_t ExtendProtocole::CopyZRPDataToTB(TB& tb, uint8_t Location, int32_t Address, int32_t Length,
                                         const bool& /*Virtual*/, const uint8_t& Sequential) {
  // The reads go out without virtual translation: a translation is itself a
  // read, and in the middle of late reading it would receive another chunk's
  // answer.
  const uint8_t sequential = Sequential;
  TB gathered = TB::Zeros(0);
  int32_t status = 0;

  try {
    const auto owner = Owner();
    owner->SetProgress(Variant(int32_t{0}));
    int32_t addr = Address;
    int32_t remaining = Length;
    owner->ReadLateCheck(false);
    bool first = false;
    const auto com = Held(owner->Com);
    if (com->IsFullDuplex() && Length > kLateCheckThreshold) {
      owner->ReadLateCheck(true);
      first = true;
    }

    TB chunk;
    while (remaining > 0 && status == 0) {
      const int32_t size = remaining > kReadChunk ? kReadChunk : remaining;
      status = owner->Read(chunk, 0, sequential, 0, 0, Location, addr, 1, static_cast<uint8_t>(size), 1);
      // The first late read brings no data; a failed read brings none that counts.
      if (!(owner->ReadLateCheck() && first) && status == 0) gathered.Append(chunk);
      first = false;
      addr = checked::Add(addr, size);
      remaining = checked::Sub(remaining, size);
      owner->SetProgress(Variant(Percent(remaining, Length)));
    }

    if (com->IsFullDuplex()) {
      // The last late chunk. After a failure the answer still pending belongs
      // to a chunk past the gap: it is collected so the line is clear, and
      // dropped, so that what the caller gets is always the block's start.
      // A failure of the last chunk itself shows only here: it is the copy's
      // status, or the caller would take a short block for the whole.
      const int32_t last = owner->CheckReadPendingAnswer(chunk);
      if (owner->ReadLateCheck() && status == 0) {
        if (last == 0) gathered.Append(chunk);
        status = last;
      }
    }
    owner->ReadLateCheck(false);
  } catch (const RuntimeError& e) {
    status = SetError(e.number(), "");
  }

  tb = gathered;
  return status;
}

}  // namespace brevlink
