/*
 * Opens the one link a run uses, or borrows the link of the session that a ShareScope has
 * published for this thread. Both kinds work through in_use_; only an owning session has link_ and
 * perhaps sim_. ProgressScope connects a bar to the protocol's progress sinks and to the retry
 * messages for the length of a transfer.
 */
#include "cli/session.h"

#include <unistd.h>

#include "cli/interrupt.h"
#include "cli/usage_error.h"

namespace brevlink::cli {

thread_local Session* Session::shared_ = nullptr;

Session::Session(const GlobalOptions& options) : options_(options) {
  // A borrower takes over the owner's options and ignores those passed in. The owner must outlive
  // it, since in_use_ is a plain pointer.
  if (shared_) {
    owner_ = shared_;
    options_ = owner_->options_;
    progress_ = owner_->progress_;
    in_use_ = owner_->in_use_;
    return;
  }
  // Set before LinkOptionsFor runs, which reads progress_ to decide on retry lines and sim_ for
  // the path to open.
  progress_ = options.progress || isatty(STDERR_FILENO);
  if (options.sim) sim_ = SimLink::Start(options.baud, static_cast<uint8_t>(options.equipment));
  try {
    link_ = std::make_unique<Link>(LinkOptionsFor(options));
    in_use_ = link_.get();
  } catch (const RateRefused& e) {
    throw UsageError(std::string("--baud: ") + e.what(), UsageError::Help::kGlobal);
  }
}

LinkOptions Session::LinkOptionsFor(const GlobalOptions& options) {
  LinkOptions o;
  if (sim_) {
    o.path = sim_->path();
    o.label = "the built-in simulator (" + sim_->path() + ")";
  } else if (options.device) {
    o.path = options.device;
  } else {
    o.port = options.port;
  }
  o.baud = options.baud;
  o.equipment = static_cast<uint8_t>(options.equipment);
  o.late = options.late;
  if (options.trace) o.trace = TraceTo(stderr);
  o.stop = Interrupted;
  o.wait_ms = options.wait_seconds * 1000;
  o.on_wait = [](const std::string& what) { std::fprintf(stderr, "brevlink: %s\n", what.c_str()); };
  o.before = ParseControlSequence(options.before);
  o.after = ParseControlSequence(options.after);
  if (progress_ && !options.quiet) {
    // bar_ is looked up at each retry, not captured, because bars come and go while the link stays
    // open.
    o.on_resend = [this](const TB& frame, bool answered) {
      const std::string line = "retry: " + FrameKind(frame) + " sent again to device " +
                               std::to_string(options_.equipment) +
                               (answered ? " (its answer was refused)" : " (no answer yet)");
      if (bar_)
        bar_->Interrupt(line);
      else
        std::fprintf(stderr, "%s\n", line.c_str());
    };
  }
  return o;
}

Session::ShareScope::ShareScope(Session& s) { shared_ = &s; }
Session::ShareScope::~ShareScope() { shared_ = nullptr; }

// bar_ is declared before on_stack_, so its sink exists when it is pushed and outlives its place
// on the stack.
Session::ProgressScope::ProgressScope(Session& s, const std::string& label, int64_t total)
    : s_(s),
      bar_(stderr, s.progress_ && !s.options_.quiet, label, total),
      on_stack_(s.link(), bar_.sink(), ProgressBar::kMethod) {
  s_.bar_ = &bar_;
  // The retry callback belongs to the owner's link and reads the owner's bar_, not the borrower's.
  if (s_.owner_) s_.owner_->bar_ = &bar_;  // its retry lines go over this bar
}

Session::ProgressScope::~ProgressScope() {
  s_.bar_ = nullptr;
  if (s_.owner_) s_.owner_->bar_ = nullptr;
  bar_.Finish();
}

}  // namespace brevlink::cli
