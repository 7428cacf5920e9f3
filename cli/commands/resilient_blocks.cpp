// read and write through the resilient transfer: options, the progress
// bar's details, the line summary and what a failure says about how far the
// transfer got.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"

namespace brevlink::cli {

namespace {

constexpr int32_t kFullFrame = 256;

// Shows re-sends and a shortened frame on the bar once they occur, and the
// read-back of a verify on a bar of its own.
class Bars {
 public:
  Bars(Session& s, ProgressBar& main, int64_t total) : s_(s), main_(main), total_(total) {}

  void Attach(ResilientOptions& o) {
    o.on_progress = [this](const TransferProgress& t) {
      ProgressBar* bar = &main_;
      if (t.verifying) {
        if (!verify_) {
          main_.Finish();
          verify_ = std::make_unique<ProgressBar>(stderr, s_.interactive(), "read", total_);
        }
        bar = verify_.get();
      }
      if (t.resends > 0 || t.frame_size < kFullFrame - 2)
        bar->SetDetail("re-sent " + std::to_string(t.resends) + ", frame " + std::to_string(t.frame_size));
      if (t.verifying && t.total > 0)
        (void)bar->sink()->Call(ProgressBar::kMethod,
                                {Variant(100.0 * static_cast<double>(t.confirmed) / static_cast<double>(t.total))});
    };
  }

 private:
  Session& s_;
  ProgressBar& main_;
  int64_t total_;
  std::unique_ptr<ProgressBar> verify_;
};

}  // namespace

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
  Session::ProgressScope progress(s, "read", length);
  ResilientOptions o = options;
  Bars bars(s, progress.bar(), length);
  bars.Attach(o);
  ResilientResult r = s.link().Read(location, address, length, tb, o);
  if (Interrupted()) ThrowInterrupted("read", r.confirmed, length, address);
  return r;
}

ResilientResult ResilientWriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address,
                                    const ResilientOptions& options) {
  InterruptScope interrupt;
  Session::ProgressScope progress(s, "write", static_cast<int64_t>(tb.size()));
  ResilientOptions o = options;
  Bars bars(s, progress.bar(), static_cast<int64_t>(tb.size()));
  bars.Attach(o);
  ResilientResult r = s.link().Write(location, address, tb, max_address, o);
  if (Interrupted()) ThrowInterrupted("written and acknowledged", r.confirmed, static_cast<int64_t>(tb.size()), address);
  return r;
}

void FinishTransfer(Session& s, const ResilientResult& r, int32_t address, Output& out) {
  const TransferEnd end = s.link().Conclude(r, address);
  out.Set("line", end.line);
  if (s.interactive() && !out.json()) std::fprintf(stderr, "%s\n", end.summary.c_str());
  if (r.failure == 0) return;
  out.Set("confirmed", r.confirmed);
  out.Set("resume_address", int64_t{r.resume_address});
  if (end.mismatch) {
    out.Set("verified", false);
    out.Set("first_difference", end.mismatch_address);
    throw VerifyMismatch(*end.mismatch);
  }
  if (end.failure) throw ComponentFailure(*end.failure);
}

}  // namespace brevlink::cli
