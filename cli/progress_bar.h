// The progress bar of long transfers on stderr: percentage, bytes, rate and
// time left. It is fed through the component's progress sinks: `sink()` is an
// object whose method "Update" receives each progress value (a percentage).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "shell/dispatch.h"

namespace brevlink::cli {

// One line of the bar, without the leading carriage return.
std::string FormatProgress(const std::string& label, double percent, int64_t total_bytes, int64_t elapsed_ms);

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
  int updates() const { return updates_; }
  // Text shown after the figures from now on ("re-sent 3, frames of 64").
  void SetDetail(std::string detail) { detail_ = std::move(detail); }
  // Ends the line (once), if anything was drawn.
  void Finish();

 private:
  void Update(double percent);

  std::FILE* out_;
  bool enabled_;
  std::string label_;
  std::string detail_;
  int64_t total_;
  int64_t start_ms_;
  int64_t last_draw_ms_ = -1;
  double last_percent_ = 0;
  int updates_ = 0;
  bool drawn_ = false;
  size_t drawn_length_ = 0;
  std::shared_ptr<HostObject> sink_;
};

}  // namespace brevlink::cli
