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

  std::shared_ptr<Protocole> owner;
  int32_t status = 0;
  try {
    owner = Owner();
    uint8_t validation = Held(owner->Com)->IsFullDuplex() ? 1 : 0;
    // Where the block goes. Through a virtual location it is translated once,
    // before the first chunk: the table gives where the block starts and the
    // chunks follow on from there (translated one by one, each would land on
    // the first).
    uint8_t location = Location;
    int32_t start = Address;
    bool translated = false;

    // Writes every chunk from `start` on, then checks what is still pending;
    // `at_once` checks each chunk's own acknowledgement before the next goes
    // out, whatever the late flag says. A failing chunk stops the pass.
    bool chunk_failed = false;
    TB chunk;                   // every chunk's bytes, in one buffer
    bool final_resent = false;  // the last pass's final check sent its frame again
    auto pass = [&](bool at_once) -> int32_t {
      int32_t offset = 0;
      int32_t remaining = n;
      int32_t addr = start;
      while (remaining > 0) {
        const int32_t size = remaining >= kWriteChunk ? kWriteChunk : remaining;
        chunk.Assign(data.data() + offset, static_cast<size_t>(size));
        int32_t s = owner->WWriteTranslated(0, 0, virtual_flag, validation, location, addr, step, chunk);
        if (s == 0 && at_once) s = owner->CheckWritePendingAnswer();
        if (s != 0) {
          chunk_failed = true;
          return s;
        }
        offset = checked::Add(offset, size);
        addr = checked::Add(addr, size);
        remaining = checked::Sub(remaining, size);
        owner->SetProgress(Variant(Percent(remaining, n)));
      }
      const int32_t resends = owner->AnswerState().write_resends();
      const int32_t last = owner->CheckWritePendingAnswer();
      final_resent = owner->AnswerState().write_resends() != resends;
      return last;
    };

    for (;;) {  // one pass over the block; a second only after a half-duplex pass with errors
      owner->SetProgress(Variant(int32_t{0}));
      if (n > kLateCheckThreshold) owner->WriteLateCheck(true);
      if (validation == 0) {
        status = ReadAutoErrorNow(*owner);
        if (status == kErrAnswerTimeOut) break;
      }
      if (checked::Add(Address, n) > checked::Add(max_adress, 1)) {
        status = SetError(kErrPastMaxAdress, "WriteFileToZRP");
        break;
      }
      if (virtual_flag != 0 && !translated && n > 0) {
        owner->TranslateVirtualAddress(location, start);
        translated = true;
      }

      // Late acknowledgements carry nothing that tells one frame's from the
      // next one's: after a frame lost whole (or taken for another device's),
      // every later check takes its successor's acknowledgement and only the
      // last one finds none. Where a frame may have been lost so (a check
      // that waited in vain, or the final check that had to send its frame
      // again), the acknowledgements may not have lined up with the chunks,
      // so the block is written once more with each chunk checked at once. A
      // spoilt or refused acknowledgement is answered by the re-sends
      // themselves, the next frame included, and needs no second pass.
      const bool late = validation == 1 && owner->WriteLateCheck();
      const int32_t time_outs = owner->AnswerState().write_time_outs();
      status = pass(false);
      if (status == 0 && late && (owner->AnswerState().write_time_outs() != time_outs || final_resent)) {
        owner->SetProgress(Variant(int32_t{0}));
        status = pass(true);
      }
      if (chunk_failed || validation == 1) break;

      // A frame the device refused is answered with its report at once, which
      // clears the count; the status request then meets that answer first and
      // is sent again. So a re-sent request counts as errors too.
      const int32_t requests = owner->AnswerState().write_resends();
      status = ReadAutoErrorNow(*owner);
      if (status == kErrAnswerTimeOut) break;
      if (Held(owner->mAE)->AE_ErrorCount > 0 || owner->AnswerState().write_resends() != requests) {
        validation = 1;
        continue;
      }
      break;
    }
  } catch (const RuntimeError& e) {
    status = SetError(e.number(), "");
  }
  // Every way out ends the copy the same way: late checking off, nothing
  // left pending for the host's next command. Where the flag cannot change
  // (LateAnswerAllowed false), what is still pending is checked all the same:
  // left for later, a chunk of a failed copy could be sent again and land in
  // the middle of the host's next command.
  if (owner) {
    owner->WriteLateCheck(false);
    (void)owner->DrainPendingAnswers(true, false);
  }
  return status;
}

}  // namespace brevlink
