// The progress bar of long transfers on stderr: percentage, bytes, rate and
// time left, fitted to the terminal's width. It is fed through the
// component's progress sinks: `sink()` is an object whose method "Update"
// receives each progress value (a percentage).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "cli/terminal_width.h"
#include "shell/dispatch.h"

namespace brevlink::cli {

// One line of the bar, without the leading carriage return, at most `width`
// columns: parts are dropped in this order when it does not fit: the time
// left, the rate, the bar itself, the byte counts. `rate` is in bytes per
// second; none yet shows no rate.
std::string FormatProgress(const std::string& label, double percent, int64_t total_bytes, std::optional<double> rate,
                           size_t width = 80);

// The rate of a transfer over its last seconds. The first progress values
// come when a chunk is handed to the line, not when it has crossed it, so a
// rate over the first moments runs ahead of the line: none is given until
// the samples span `kMinSpanMs`.
class RateWindow {
 public:
  static constexpr int64_t kMinSpanMs = 1000;
  static constexpr int64_t kSpanMs = 3000;
  void Add(int64_t now_ms, int64_t done_bytes);
  std::optional<double> Rate() const;

 private:
  std::deque<std::pair<int64_t, int64_t>> samples_;
};

class ProgressBar {
 public:
  // Draws on `out` when `enabled`; otherwise the sink only keeps the last value.
  ProgressBar(std::FILE* out, bool enabled, std::string label, int64_t total_bytes);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  static constexpr const char* kMethod = "Update";
  ObjectRef sink() const { return sink_; }
  double last_percent() const { return last_percent_; }
  // The value before the last one: with answers checked late, the last
  // chunk reported may still wait for its acknowledgement.
  double previous_percent() const { return previous_percent_; }
  int updates() const { return updates_; }
  // Text shown after the figures from now on ("re-sent 3, frame 64").
  void SetDetail(std::string detail) { detail_ = std::move(detail); }
  // Ends the line (once), if anything was drawn.
  void Finish();
  // A line of its own (a retry) over the bar; the bar is drawn again at the
  // next update.
  void Interrupt(const std::string& line);

 private:
  void Update(double percent);

  std::FILE* out_;
  bool enabled_;
  std::string label_;
  std::string detail_;
  int64_t total_;
  int64_t last_draw_ms_ = -1;
  double last_percent_ = 0;
  double previous_percent_ = 0;
  int updates_ = 0;
  bool drawn_ = false;
  size_t drawn_length_ = 0;
  size_t width_ = 80;
  RateWindow rate_;
  std::shared_ptr<HostObject> sink_;
};

}  // namespace brevlink::cli
