// One run's link to a device: the library's Link, opened on the port the
// global options choose (the built-in simulator of --sim started first),
// with the tool's trace, retry lines, Ctrl-C and progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/arguments.h"
#include "cli/progress_bar.h"
#include "cli/sim_link.h"
#include "link/link.h"

namespace brevlink::cli {

class Session {
 public:
  // Opens the link: --port N, --device PATH, --sim, or else the last port
  // used. A port that cannot be opened throws ComponentFailure with a hint; a
  // refused rate, UsageError.
  explicit Session(const GlobalOptions& options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Link& link() { return *in_use_; }
  Protocole& p() { return in_use_->protocol(); }
  const std::string& device_path() const { return in_use_->path(); }
  // Progress and summaries go to a person: a terminal, or --progress.
  bool interactive() const { return progress_; }

  std::string LinkName() const { return in_use_->Name(); }
  Failure FailureOf(int32_t status) const { return in_use_->FailureOf(status); }
  void NewRequest() { in_use_->NewRequest(); }
  void Check(int32_t status) const { in_use_->Check(status); }
  // See Link::Close: call it after the result is out. A borrowed link stays
  // open.
  void Close() {
    if (!owner_) link_->Close();
  }

  // While a ShareScope lives, every Session made on its thread borrows the
  // scope's link instead of opening one: the commands of a batch go over one
  // open port.
  class ShareScope {
   public:
    explicit ShareScope(Session& s);
    ~ShareScope();
    ShareScope(const ShareScope&) = delete;
    ShareScope& operator=(const ShareScope&) = delete;
  };

  // Pushes a progress bar for a transfer of `total` bytes onto the protocol's
  // sink stack; the sink leaves the stack when the scope ends.
  class ProgressScope {
   public:
    ProgressScope(Session& s, const std::string& label, int64_t total);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    ProgressBar& bar() { return bar_; }

   private:
    Session& s_;
    ProgressBar bar_;
    Link::ProgressScope on_stack_;
  };

 private:
  LinkOptions LinkOptionsFor(const GlobalOptions& options);

  GlobalOptions options_;
  bool progress_ = false;
  ProgressBar* bar_ = nullptr;  // the transfer's bar while one runs
  std::unique_ptr<SimLink> sim_;
  std::unique_ptr<Link> link_;
  static thread_local Session* shared_;
  Session* owner_ = nullptr;  // the session whose link this one borrows
  Link* in_use_ = nullptr;    // link_, or the owner's
};

}  // namespace brevlink::cli
