/*
 * Turns percentages into a status line that is redrawn in place with a carriage return. Each value
 * given to the sink reaches Update, which adds a sample to the rate window, decides whether a
 * redraw is due, has FormatProgress fit the text to the width and blanks out what a longer
 * previous line left. drawn_ and drawn_length_ carry what is on screen between Update, Interrupt
 * and Finish.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/numbers.h"
#include "cli/terminal_width.h"
#include "shell/platform.h"

namespace brevlink::cli {

namespace {
constexpr int kBarWidth = 24;
constexpr int64_t kRedrawMs = 100;

// Minutes are not split into hours: 90 seconds gives "1:30", 3700 gives "61:40".
std::string Duration(double seconds) {
  const auto s = static_cast<int64_t>(std::llround(seconds));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}
}  // namespace

// The second sample's age is tested, not the first's, so the front stays just old enough to cover
// the span. With samples at 0, 1000, 3000 and 4000 ms, the last one drops only the first. Two
// samples are always kept, however old.
void RateWindow::Add(int64_t now_ms, int64_t done_bytes) {
  samples_.emplace_back(now_ms, done_bytes);
  while (samples_.size() > 2 && now_ms - samples_[1].first >= kSpanMs) samples_.pop_front();
}

// Oldest against newest sample: 3000 bytes over 1500 ms give 2000 B/s. The minimum span also keeps
// the divisor above zero.
std::optional<double> RateWindow::Rate() const {
  if (samples_.size() < 2) return std::nullopt;
  const auto& [t0, d0] = samples_.front();
  const auto& [t1, d1] = samples_.back();
  if (t1 - t0 < kMinSpanMs) return std::nullopt;
  return static_cast<double>(d1 - d0) * 1000.0 / static_cast<double>(t1 - t0);
}

std::string FormatProgress(const std::string& label, double percent, int64_t total_bytes, std::optional<double> rate,
                           size_t width) {
  // clamp would let a NaN through to llround, so anything not finite counts as 0.
  const double p = std::clamp(std::isfinite(percent) ? percent : 0.0, 0.0, 100.0);
  const auto done = static_cast<int64_t>(std::llround(p * static_cast<double>(total_bytes) / 100.0));
  // Truncated, not rounded: 99.9% fills 23 of the 24 columns, and only 100% fills the bar.
  const int filled = static_cast<int>(p * kBarWidth / 100.0);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-5s", label.c_str());
  const std::string head = buf;
  std::snprintf(buf, sizeof buf, " %5.1f%%", p);
  const std::string pct = buf;
  std::snprintf(buf, sizeof buf, " %lld/%lld bytes", static_cast<long long>(done), static_cast<long long>(total_bytes));
  const std::string bytes = buf;
  std::string speed, left;
  if (rate && *rate > 0 && done > 0) {
    std::snprintf(buf, sizeof buf, "  %.0f B/s", *rate);
    speed = buf;
    if (done < total_bytes) left = "  " + Duration(static_cast<double>(total_bytes - done) / *rate) + " left";
  }
  const std::string drawn_bar = " [" + bar + "]";
  // The parts, in the order they go when the line is too wide.
  std::string line;
  for (int drop = 0; drop <= 4; ++drop) {
    line = head + (drop < 3 ? drawn_bar : "") + pct + (drop < 4 ? bytes : "") + (drop < 2 ? speed : "") +
           (drop < 1 ? left : "");
    if (line.size() < width) return line;  // the last column stays free: no wrap
  }
  // Reached when even label and percentage are too wide; a width of 0 or 1 gives an empty line.
  return line.substr(0, width > 1 ? width - 1 : 0);
}

ProgressBar::ProgressBar(std::FILE* out, bool enabled, std::string label, int64_t total_bytes)
    : out_(out), enabled_(enabled), label_(std::move(label)), total_(total_bytes), sink_(HostObject::Make()) {
  // The handler captures `this`, so the sink must not be called once the bar is gone, even by
  // someone still holding a reference to it.
  sink_->Method(kMethod, [this](Args a) {
    Update(a.empty() ? 0.0 : a[0].ToDouble());
    return Variant();
  });
  if (enabled_) {
    width_ = TerminalWidth(fileno(out_));
    WatchTerminalSize();
  }
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(double percent) {
  // Kept before the enabled test, so the getters also work for a bar that draws nothing.
  previous_percent_ = last_percent_;
  last_percent_ = percent;
  ++updates_;
  if (!enabled_) return;
  const int64_t now = CurrentPlatform().NowMs();
  const double p = std::clamp(std::isfinite(percent) ? percent : 0.0, 0.0, 100.0);
  rate_.Add(now, static_cast<int64_t>(std::llround(p * static_cast<double>(total_) / 100.0)));
  const bool resized = TakeTerminalResized(fileno(out_));
  // Draws closer together than kRedrawMs are skipped, except after a resize, at 100%, or when
  // last_draw_ms_ is -1 (nothing drawn yet, or just interrupted).
  if (!resized && last_draw_ms_ >= 0 && now - last_draw_ms_ < kRedrawMs && percent < 100.0) return;
  if (resized) width_ = TerminalWidth(fileno(out_));
  last_draw_ms_ = now;
  // Re-sends and a shortened frame, when they occur: they take the room of
  // the figures that go first when the line is too wide, down to a bar of
  // kMinWithDetail columns.
  constexpr size_t kMinWithDetail = 40;
  // The 2 is for the separating blanks: "re-sent 3" takes 11 columns and so needs a width of at
  // least 51.
  const size_t extra = detail_.empty() ? 0 : detail_.size() + 2;
  const bool detail_fits = extra > 0 && width_ >= kMinWithDetail + extra;
  std::string line = FormatProgress(label_, percent, total_, rate_.Rate(), detail_fits ? width_ - extra : width_);
  if (detail_fits) line += "  " + detail_;
  const size_t length = line.size();
  // Blanks over the rest of a longer previous line, within the width.
  const size_t cover = std::min(drawn_length_, width_ > 0 ? width_ - 1 : 0);
  if (length < cover) line.append(cover - length, ' ');
  drawn_length_ = length;
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::Interrupt(const std::string& line) {
  std::string text = line;
  // The text replaces the bar on the same row, so blanks must cover the rest of a longer bar.
  if (drawn_ && text.size() < drawn_length_) text.append(drawn_length_ - text.size(), ' ');
  std::fprintf(out_, "%s%s\n", drawn_ ? "\r" : "", text.c_str());
  std::fflush(out_);
  drawn_ = false;
  drawn_length_ = 0;
  last_draw_ms_ = -1;
}

void ProgressBar::Finish() {
  if (drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

}  // namespace brevlink::cli
