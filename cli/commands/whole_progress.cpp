#include "cli/commands/whole_progress.h"

namespace brevlink::cli {

WholeProgress::WholeProgress(Session& s, const std::string& label, int64_t total)
    : s_(s), scope_(s, label, total), total_(total), sink_(HostObject::Make()) {
  sink_->Method("Part", [this](Args a) {
    const double percent = a.empty() ? 0.0 : a[0].ToDouble();
    const double whole =
        total_ > 0 ? (static_cast<double>(done_) + percent * static_cast<double>(part_) / 100.0) * 100.0 /
                         static_cast<double>(total_)
                   : 100.0;
    (void)bar().sink()->Call(ProgressBar::kMethod, {Variant(whole)});
    return Variant();
  });
}

WholeProgress::~WholeProgress() {
  if (in_part_) Done();
}

void WholeProgress::Begin(int64_t n) {
  part_ = n;
  in_part_ = true;
  (void)s_.p().ProgressEnter(sink_, "Part");
}

void WholeProgress::Done() {
  if (!in_part_) return;
  in_part_ = false;
  done_ += part_;
  (void)s_.p().ProgressLeave();
}

}  // namespace brevlink::cli
