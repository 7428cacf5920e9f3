// Transfers that finish on a noisy line. A layer over the copy engine
// (ExtendProtocole) that changes neither its calls nor a byte on the wire:
//
// - Resume. When a piece of the block fails for a reason of the line (no
//   answer in time, a bad answer frame, an answer to another request, an
//   acknowledgement refused because the device counted errors on the line),
//   the layer resynchronises: it drops what is still coming in, asks the
//   device for its status report (which clears its error count) and goes on
//   from the first byte not confirmed, up to `resume_limit` times in a row without
//   a byte confirmed in between. A refusal by the device itself (permission denied, a FLASH error,
//   ...) or a failing port ends the transfer at once.
// - Frames sized to the noise. Where late answers are allowed, reads and
//   writes that are read back stream their own frames, sized to the error
//   rate seen, and a frame that fails goes again behind the one in flight.
//   Elsewhere the block goes out as the copy engine sends it: full frames,
//   checked late; a read goes on streaming after a failure on its own; a
//   write that is not read back goes one frame per call for a while, each
//   checked at once.
//   When failures come close together the data part halves (256, 128, 64, 32
//   bytes; reads 254, 127, ...), and after a run of clean frames it doubles
//   again, back to the engine's own streaming.
// - A verify that mends: the block is read back, only the 256-byte chunks that
//   differ are written again and read back again, up to `resume_limit` rounds.
//
// What counts as confirmed: a piece the engine returned 0 for; of a failed
// piece, the chunks acknowledged at once before the failure (the progress the
// engine reported), none of one whose acknowledgements were checked late
// (a frame lost whole there shifts every later acknowledgement by one); of a
// failed read, the bytes the engine handed back (a true prefix of the piece,
// each answer having repeated its request). A write that is read back goes on
// from the chunks a failed late piece had acknowledged, since the read-back
// would find one that a shift hid; until the read-back matched, confirmed
// stops where the first such piece failed (the progress shows how far the
// writing got).
//
// While it runs the layer holds the protocol object: one attempt per exchange
// (the layer makes the next one), time-outs cut to what the line needs, the
// host object replaced by a recorder, the progress stack topped by a silent
// record. Everything is put back before it returns. Failures the layer
// recovers from are not reported to the host; the one that ends the transfer
// is, once, with the object that raised it as the source, and the result's
// status is what the host answered.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/byte_array.h"

namespace brevlink {

class Protocole;

// The resume limit ran out on failures of the line while the device kept
// answering (description "the line is too noisy").
inline constexpr int32_t kErrLineTooNoisy = static_cast<int32_t>(0x80040030);
// The bytes read back still differed from the block after the resume limit.
inline constexpr int32_t kErrVerifyDifference = static_cast<int32_t>(0x80040031);

// Where the transfer stands, for a progress display.
struct TransferProgress {
  int64_t confirmed = 0;     // bytes of the block written (or read) and acknowledged so far
  int64_t acknowledged = 0;  // as ResilientResult::acknowledged, so far
  int64_t total = 0;
  int32_t resends = 0;
  int32_t resumptions = 0;
  int32_t frame_size = 0;  // data bytes of the frames sent now
  bool verifying = false;  // the read-back of a write
};

struct ResilientOptions {
  bool resume = true;           // false: one plain call of the copy engine, with the host's settings
  int32_t resume_limit = 10;    // resynchronisations in a row without a byte confirmed
  int32_t smallest_frame = 32;  // data bytes; frames never shrink below it
  bool verify = false;          // writes: read back and mend
  // Limit for one answer, in ms; 0: three frame times at the port's rate plus
  // 250 ms, or the host's own time-out when that is shorter.
  int32_t answer_timeout_ms = 0;
  // Read the device's status report once the block is through, for its error
  // count (device_errors_at_end). Without it the report is read only after
  // failures of the line, where it clears what the device counted.
  bool status_at_end = false;
  std::function<void(const TransferProgress&)> on_progress;
};

// What happened on the line: one line of it per resynchronisation.
struct Resync {
  int64_t offset = 0;          // first byte not confirmed then
  int32_t failure = 0;         // the number that made the layer resynchronise
  int32_t device_errors = -1;  // the error count of the status report; -1 when none came
  int64_t at_ms = 0;           // when, from the start of the transfer (the platform's clock)
};

struct ResilientResult {
  int32_t status = 0;     // 0, or what the host answered to the final report
  int32_t failure = 0;    // the number reported (0 on success)
  int64_t confirmed = 0;  // bytes from the start of the block that are surely in place
  // Bytes from the start whose acknowledgements were each checked and
  // passed, to the chunk. Of a write checked late, a frame lost whole can
  // hide among them (each later acknowledgement then passes for the frame
  // before it): the device holds at most one chunk less, not always at the
  // end, so a resumption starts from `confirmed`.
  int64_t acknowledged = 0;
  int32_t resume_address = 0;  // address of the first byte not confirmed
  int32_t resends = 0;         // frames sent again
  int32_t resumptions = 0;
  std::set<int32_t> frame_sizes;  // data bytes of the frames used
  int32_t smallest_frame_used = 0;
  int32_t device_errors = 0;          // errors the device counted, summed over its reports
  int32_t device_errors_at_end = -1;  // its count in the report read at the end; -1 when none was read
  bool verified = false;              // a write with verify: the read-back matched
  // A write with verify: every byte written and acknowledged, then the
  // read-back failed, so none of them is checked.
  bool read_back_failed = false;
  int32_t mended_chunks = 0;      // chunks written again by the verify
  int64_t first_difference = -1;  // offset of a difference that persisted
  std::vector<Resync> log;
};

// Writes `data` to `location` from `address` on (plain addresses, no virtual
// translation); nothing past `max_address` is written.
ResilientResult ResilientWrite(Protocole& p, uint8_t location, int32_t address, const TB& data, int32_t max_address,
                               const ResilientOptions& options = {});
// Reads `length` bytes of `location` from `address` on into `out`, which
// holds the confirmed prefix after a failure.
ResilientResult ResilientRead(Protocole& p, uint8_t location, int32_t address, int32_t length, TB& out,
                              const ResilientOptions& options = {});

}  // namespace brevlink
