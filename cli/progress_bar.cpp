#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>

#include "shell/platform.h"

namespace brevlink::cli {

namespace {
constexpr int kBarWidth = 24;
constexpr int64_t kRedrawMs = 100;

std::string Duration(double seconds) {
  const auto s = static_cast<int64_t>(std::llround(seconds));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}
}  // namespace

std::string FormatProgress(const std::string& label, double percent, int64_t total_bytes, int64_t elapsed_ms) {
  const double p = std::clamp(std::isfinite(percent) ? percent : 0.0, 0.0, 100.0);
  const auto done = static_cast<int64_t>(std::llround(p * static_cast<double>(total_bytes) / 100.0));
  const int filled = static_cast<int>(p * kBarWidth / 100.0);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-5s [%s] %5.1f%% %lld/%lld bytes", label.c_str(), bar.c_str(), p,
                static_cast<long long>(done), static_cast<long long>(total_bytes));
  std::string line = buf;
  if (elapsed_ms > 0 && done > 0) {
    const double rate = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed_ms);
    std::snprintf(buf, sizeof buf, "  %.0f B/s", rate);
    line += buf;
    if (done < total_bytes) line += "  " + Duration(static_cast<double>(total_bytes - done) / rate) + " left";
  }
  return line;
}

ProgressBar::ProgressBar(std::FILE* out, bool enabled, std::string label, int64_t total_bytes)
    : out_(out),
      enabled_(enabled),
      label_(std::move(label)),
      total_(total_bytes),
      start_ms_(CurrentPlatform().NowMs()),
      sink_(HostObject::Make()) {
  sink_->Method(kMethod, [this](Args a) {
    Update(a.empty() ? 0.0 : a[0].ToDouble());
    return Variant();
  });
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(double percent) {
  last_percent_ = percent;
  ++updates_;
  if (!enabled_) return;
  const int64_t now = CurrentPlatform().NowMs();
  if (last_draw_ms_ >= 0 && now - last_draw_ms_ < kRedrawMs && percent < 100.0) return;
  last_draw_ms_ = now;
  std::string line = FormatProgress(label_, percent, total_, now - start_ms_);
  if (!detail_.empty()) line += "  " + detail_;
  const size_t length = line.size();
  // Blanks over the rest of a longer previous line.
  if (length < drawn_length_) line.append(drawn_length_ - length, ' ');
  drawn_length_ = length;
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

}  // namespace brevlink::cli
