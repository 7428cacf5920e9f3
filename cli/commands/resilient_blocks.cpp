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

std::string Hex4(int64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<long long>(v));
  return buf;
}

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

std::string LineSummary(const ResilientResult& r) {
  return "line: " + std::to_string(r.resends) + " frames re-sent, " + std::to_string(r.resumptions) +
         " resumptions, smallest frame " + std::to_string(r.smallest_frame_used) + " bytes, " +
         std::to_string(r.device_errors) + " errors counted by the device";
}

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
  ResilientResult r = ResilientRead(s.p(), location, address, length, tb, o);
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
  ResilientResult r = ResilientWrite(s.p(), location, address, tb, max_address, o);
  if (Interrupted()) ThrowInterrupted("written and acknowledged", r.confirmed, static_cast<int64_t>(tb.size()), address);
  return r;
}

void FinishTransfer(Session& s, const ResilientResult& r, int32_t address, Output& out, int64_t total, bool verify) {
  Json line = Json::MakeObject();
  line.Set("resends", int64_t{r.resends});
  line.Set("resumptions", int64_t{r.resumptions});
  line.Set("smallest_frame", int64_t{r.smallest_frame_used});
  line.Set("device_errors", int64_t{r.device_errors});
  line.Set("device_errors_at_end", int64_t{r.device_errors_at_end});
  line.Set("chunks_written_again", int64_t{r.mended_chunks});
  out.Set("line", line);
  if (s.interactive() && !out.json()) std::fprintf(stderr, "%s\n", LineSummary(r).c_str());
  if (r.failure == 0) return;
  out.Set("confirmed", r.confirmed);
  out.Set("resume_address", int64_t{r.resume_address});
  // Every byte written and acknowledged, but the read-back failed: written,
  // not checked.
  const bool unchecked = verify && total >= 0 && r.confirmed >= total && !r.verified;
  const std::string how_far =
      unchecked ? std::to_string(r.confirmed) + " bytes written and acknowledged but not checked: the read-back failed"
                : std::to_string(r.confirmed) + " bytes confirmed; resume from address " + Hex4(r.resume_address);
  if (r.failure == kErrVerifyDifference) {
    out.Set("verified", false);
    out.Set("first_difference", address + r.first_difference);
    throw VerifyMismatch("verify: first difference at address " + Hex4(address + r.first_difference) +
                         " persists after the resume limit (" + how_far + ")");
  }
  if (r.status == 0) return;  // the host's error object turned the failure into success
  Failure f = s.FailureOf(r.status);
  f.context = how_far;
  // Time-outs alone, on a line that spoilt nothing: a device that paused,
  // not a noisy line.
  if (f.number == static_cast<int32_t>(0x80040030) && r.device_errors == 0 && r.resends == 0)
    f.hint = "no answer was spoilt and the device counted no error: the device stopped answering for a while "
             "(busy, or paused) rather than the line being noisy; try again, or allow more with --resume N";
  throw ComponentFailure(f);
}

}  // namespace brevlink::cli
