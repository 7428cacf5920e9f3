// Device-to-PC copy: the block comes in read chunks, gathered in address
// order. On a full-duplex link a large block is read late: each read sends the
// request for its chunk and returns the answer to the one before.
#include <algorithm>
#include <utility>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"
#include "transfer/transfer_steps.h"

namespace brevlink {

using namespace transfer;

namespace {

// The most a copy can gather: every address a read can name, -32768 to
// 65535. The block's room is taken once, up to that, whatever the caller asks.
constexpr int32_t kMostGathered = 65536 + 32768;

// Collects and drops a read answer still pending (or collected by a
// translation and not yet handed over): it belongs to no chunk of this copy.
void DropPendingRead(Protocole& owner) { (void)owner.DrainPendingAnswers(false, true); }

}  // namespace

int32_t ExtendProtocole::CopyZRPDataToTB(TB& tb, uint8_t Location, int32_t Address, int32_t Length,
                                         const bool& /*Virtual*/, const uint8_t& Sequential) {
  // The reads go out without virtual translation: the block is read where
  // the caller says.
  const uint8_t sequential = Sequential;
  TB gathered = TB::Zeros(0);
  if (Length > 0) gathered.bytes().reserve(static_cast<size_t>(std::min(Length, kMostGathered)));
  int32_t status = 0;
  std::shared_ptr<Protocole> owner;

  try {
    owner = Owner();
    owner->SetProgress(Variant(int32_t{0}));
    int32_t addr = Address;
    int32_t remaining = Length;
    // The assignments take effect only while late answers are allowed; the
    // host may have left the flag on and locked it there (InitToDefault
    // forbids late answers but keeps the flag). The copy works from the state
    // the flag really has, and a read left pending before it is dropped
    // either way.
    owner->ReadLateCheck(false);
    DropPendingRead(*owner);
    const auto com = Held(owner->Com);
    if (com->IsFullDuplex() && Length > kLateCheckThreshold) owner->ReadLateCheck(true);
    const bool late = owner->ReadLateCheck();

    // Late: each read returns the answer to the request before it, the first
    // none; the last chunk is collected after the loop.
    bool first = true;
    bool gap = false;
    TB chunk;
    while (remaining > 0 && status == 0) {
      const int32_t size = remaining > kReadChunk ? kReadChunk : remaining;
      owner->AssumeReadFailed();  // until a check says otherwise
      status = owner->Read(chunk, 0, sequential, 0, 0, Location, addr, 1, static_cast<uint8_t>(size), 1);
      // A failed chunk ends the block, also when the host let the failure
      // pass: what follows would not join on. Its progress is sent all the
      // same, as for every chunk asked for.
      const bool failed = owner->AnswerState().read_check_failed() && !(late && first);
      if (status == 0 && !failed && !(late && first)) gathered.Append(chunk);
      first = false;
      addr = checked::Add(addr, size);
      remaining = checked::Sub(remaining, size);
      owner->SetProgress(Variant(Percent(remaining, Length)));
      if (failed) {
        gap = true;
        break;
      }
    }

    if (late) {
      // The last chunk. After a failure the answer still pending belongs to
      // a chunk past the gap: it is collected so the line is clear, and
      // dropped, so that what the caller gets is always the block's start.
      // A failure of the last chunk itself shows only here: it is the copy's
      // status, or the caller would take a short block for the whole.
      const int32_t last = owner->CheckReadPendingAnswer(chunk);
      if (status == 0 && !gap && !first) {
        if (!owner->AnswerState().read_check_failed()) gathered.Append(chunk);
        status = last;
      }
    }
    owner->ReadLateCheck(false);
    // A chunk failed and the host let it pass: the block is short, and 0 with
    // a short block would pass for the whole. The failure is reported once
    // more, by the copy; what the host answers is the status.
    if (gap && status == 0) status = SetError(owner->AnswerState().read_check_error(), "");
  } catch (const RuntimeError& e) {
    status = SetError(e.number(), "");
    // No read of this copy stays pending for the host's next read to take.
    if (owner) {
      owner->ReadLateCheck(false);
      DropPendingRead(*owner);
    }
  }

  tb = std::move(gathered);
  return status;
}

}  // namespace brevlink
