/*
 * Puts several transfers, run one after another, on one progress bar. Begin sets the part's size
 * and enters sink_ to receive its percentages; Part scales each one to the whole run, and Done
 * leaves the sink and adds the part to done_. Show needs Begin first, as part_ also sizes the
 * read-back bar.
 */
#include "cli/commands/whole_progress.h"

namespace brevlink::cli {

namespace {
constexpr int32_t kFullFrame = 256;
}  // namespace

WholeProgress::WholeProgress(Session& s, const std::string& label, int64_t total)
    : s_(s), scope_(s, label, total), total_(total), sink_(HostObject::Make()) {
  sink_->Method("Part", [this](Args a) {
    const double percent = a.empty() ? 0.0 : a[0].ToDouble();
    // With total_ 1000, done_ 400 and part_ 200, a report of 50 gives (400 + 100) * 100 / 1000 =
    // 50. A zero total counts as finished, which avoids the division.
    const double whole = total_ > 0 ? (static_cast<double>(done_) + percent * static_cast<double>(part_) / 100.0) *
                                          100.0 / static_cast<double>(total_)
                                    : 100.0;
    (void)bar().sink()->Call(ProgressBar::kMethod, {Variant(whole)});
    return Variant();
  });
}

WholeProgress::~WholeProgress() {
  // The sink's method captures this, so a part left open by an exception must be left here.
  if (in_part_) Done();
}

void WholeProgress::Show(const TransferProgress& t) {
  ProgressBar* bar = &scope_.bar();
  if (t.verifying) {
    if (!verify_) {
      bar->Finish();
      verify_ = std::make_unique<ProgressBar>(stderr, s_.interactive(), "read", part_);
    }
    bar = verify_.get();
  }
  if (t.resends > 0 || t.frame_size < kFullFrame - 2)
    bar->SetDetail("re-sent " + std::to_string(t.resends) + ", frame " + std::to_string(t.frame_size));
  if (t.verifying && t.total > 0)
    (void)bar->sink()->Call(ProgressBar::kMethod,
                            {Variant(100.0 * static_cast<double>(t.confirmed) / static_cast<double>(t.total))});
}

void WholeProgress::Finish() {
  scope_.bar().Finish();
  if (verify_) verify_->Finish();
}

void WholeProgress::Begin(int64_t n) {
  part_ = n;
  in_part_ = true;
  (void)s_.p().ProgressEnter(sink_, "Part");
}

void WholeProgress::Done() {
  if (verify_) {
    // The next region's write goes on a bar of its own.
    verify_->Finish();
    verify_.reset();
  }
  if (!in_part_) return;
  in_part_ = false;
  done_ += part_;
  (void)s_.p().ProgressLeave();
}

}  // namespace brevlink::cli
