// One progress bar for several transfers in a run (the regions of a write or
// a compare): each transfer's own percentages are shown as part of the whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/session.h"
#include "transfer/resilient_transfer.h"

namespace brevlink::cli {

class WholeProgress {
 public:
  WholeProgress(Session& s, const std::string& label, int64_t total);
  ~WholeProgress();
  WholeProgress(const WholeProgress&) = delete;
  WholeProgress& operator=(const WholeProgress&) = delete;

  // The next transfer moves `n` bytes; until Done its progress goes to the
  // bar as a share of the whole.
  void Begin(int64_t n);
  void Done();
  ProgressBar& bar() { return scope_.bar(); }
  // A resilient transfer's own report: re-sends and a shortened frame on the
  // bar once they occur; the read-back of a verify on a bar of its own.
  void Show(const TransferProgress& t);
  // Ends the bars' lines.
  void Finish();

 private:
  Session& s_;
  Session::ProgressScope scope_;
  int64_t total_;
  int64_t done_ = 0;
  int64_t part_ = 0;
  bool in_part_ = false;
  std::shared_ptr<HostObject> sink_;
  std::unique_ptr<ProgressBar> verify_;
};

}  // namespace brevlink::cli
