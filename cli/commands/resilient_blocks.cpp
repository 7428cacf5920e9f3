// Blocks through the resilient transfer: options, the progress bar, the
// line summary and what a failure says about how far the transfer got.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/commands/whole_progress.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"

namespace brevlink::cli {

// Wraps the link's resilient Read and Write with a progress display and interrupt handling, then
// reports how the transfer ended. A command builds its options first, runs the block, and passes
// the result to FinishTransfer with the same start address. An interrupt throws from the block
// function itself, so FinishTransfer never sees that result.
ResilientOptions TransferOptions(const CommandArgs& args) {
  ResilientOptions o;
  if (args.Has("no-resume")) {
    if (args.Has("resume")) throw UsageError("--resume and --no-resume exclude each other");
    o.resume = false;
  }
  o.resume_limit = static_cast<int32_t>(OptionalNumber(args, "resume", 0, 1000, o.resume_limit));
  return o;
}

ResilientResult ResilientReadBlock(Session& s, uint8_t location, int32_t address, int32_t length, TB& tb,
                                   const ResilientOptions& options) {
  InterruptScope interrupt;
  WholeProgress progress(s, "read", length);
  ResilientOptions o = options;
  // The caller's options are const, so a copy takes the callback. It holds progress by reference,
  // which works because progress outlives the Read call.
  o.on_progress = [&progress](const TransferProgress& t) { progress.Show(t); };
  progress.Begin(length);
  ResilientResult r = s.link().Read(location, address, length, tb, o);
  progress.Done();
  if (Interrupted()) ThrowInterrupted("read", r.confirmed, length, address);
  return r;
}

ResilientResult ResilientWriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address,
                                    const ResilientOptions& options) {
  InterruptScope interrupt;
  const auto total = static_cast<int64_t>(tb.size());
  WholeProgress progress(s, "write", total);
  ResilientOptions o = options;
  o.on_progress = [&progress](const TransferProgress& t) { progress.Show(t); };
  progress.Begin(total);
  ResilientResult r = s.link().Write(location, address, tb, max_address, o);
  progress.Done();
  // Both counts go along: the message shows what was acknowledged, but the resume address is built
  // from confirmed.
  if (Interrupted()) ThrowWriteInterrupted(r.acknowledged, r.confirmed, total, address);
  return r;
}

void FinishTransfer(Session& s, const ResilientResult& r, int32_t address, Output& out) {
  const TransferEnd end = s.link().Conclude(r, address);
  // Set before anything can throw, so the line summary is in the output of a failed transfer too.
  out.Set("line", end.line);
  if (s.interactive() && !out.json()) std::fprintf(stderr, "%s\n", end.summary.c_str());
  if (r.failure == 0) return;
  out.Set("confirmed", r.confirmed);
  out.Set("resume_address", int64_t{r.resume_address});
  // A mismatch is tested first, so it leaves as VerifyMismatch even if end.failure is set as well.
  if (end.mismatch) {
    out.Set("verified", false);
    out.Set("first_difference", end.mismatch_address);
    throw VerifyMismatch(*end.mismatch);
  }
  if (end.failure) throw ComponentFailure(*end.failure);
}

}  // namespace brevlink::cli
