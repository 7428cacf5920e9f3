// How big the next piece of a resilient transfer is: the frame size follows
// the noise. Failures that come close together (half the recent frames)
// halve the data part, down to the smallest allowed; a run of clean frames
// doubles it again; and a run of
// clean full frames hands the block back to the copy engine's streaming
// (full frames, checked late). A failure alone among the last frames does
// not stop the streaming where a failed piece still tells how far it got;
// elsewhere the frames go one by one for a while and the streaming pieces
// start short.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brevlink::transfer {

// The error rate a direction has shown: spoilt frames over the bytes put on
// the line, older bytes weighing less. Until a few failures have been seen
// there is no estimate.
class ErrorRate {
 public:
  void Exposed(double bytes) {
    exposed_ += bytes;
    if (exposed_ > kMemoryBytes) {
      exposed_ /= 2;
      failed_ /= 2;
    }
  }
  void Spoilt() { failed_ += 1; }
  bool Known() const { return failed_ >= kFailuresToEstimate && exposed_ > 0; }
  double PerByte() const { return Known() ? std::min(failed_ / exposed_, 0.5) : 0; }

 private:
  static constexpr double kFailuresToEstimate = 2;
  static constexpr double kMemoryBytes = 1 << 17;
  double exposed_ = 0;
  double failed_ = 0;
};

// The data part of streamed frames that delivers most at `rate` spoilt
// bytes per byte: each frame n + 12 bytes and `partner` bytes that go with
// it, a failed one costing itself and `lost` characters more.
inline int32_t BestStreamFrame(double rate, int32_t largest, int32_t smallest, double partner, double lost) {
  if (rate <= 0) return largest;
  int32_t best = largest;
  double best_share = 0;
  for (int32_t n = std::max(smallest, 1); n <= largest; ++n) {
    const double frame = n + 12.0;
    const double q = 1 - std::pow(1 - rate, frame + partner);
    const double share = n / (frame + q / (1 - q) * (frame + lost));
    if (share > best_share) {
      best_share = share;
      best = n;
    }
  }
  return best;
}

class FrameSizer {
 public:
  // The frames looked back on: when at least kCloseFailures of the last
  // kWindow frames of a size were spoilt, and at least half of those seen,
  // the failures come close together and the size halves.
  static constexpr int32_t kWindow = 8;
  static constexpr int32_t kCloseFailures = 3;
  // Clean frames in a row before the size doubles, or the block streams again.
  static constexpr int32_t kCleanRun = 32;
  // First streaming piece, in full frames: of a transfer, and after a
  // failure. A piece doubles when it passes; a failed piece checked late
  // confirms nothing, so the first ones stay short.
  static constexpr int32_t kFirstStreamFrames = 64;
  static constexpr int32_t kStreamAgainFrames = 4;

  // `keeps_prefix`: a failed streaming piece still tells where it failed
  // (reads, whose answers each repeat their request; writes that are read
  // back after), so a streaming piece is the whole rest and a failure alone
  // costs only the frames around it. Otherwise (writes) pieces start short
  // and double while they pass.
  FrameSizer(int32_t largest, int32_t smallest, bool keeps_prefix)
      : largest_(largest), smallest_(std::clamp(smallest, 1, largest)), size_(largest), keeps_prefix_(keeps_prefix) {}

  // The line, for the sizes the error rate suggests: characters a
  // millisecond, the bytes of the answer (or request) that goes with each
  // frame, and what a frame sent on its own costs beyond its bytes (the
  // device's turnaround and the host's), in characters.
  void Line(double chars_per_ms, int32_t partner_bytes, double alone_chars) {
    chars_per_ms_ = chars_per_ms;
    partner_ = partner_bytes;
    alone_ = alone_chars;
  }
  // Bytes a piece put on the line, frames and their answers: the exposure
  // the observed error rate is counted over.
  void Exposed(int64_t bytes) {
    exposed_ += static_cast<double>(bytes);
    // The estimate follows the line: older bytes weigh less.
    if (exposed_ > kMemoryBytes) {
      exposed_ /= 2;
      failed_ /= 2;
    }
  }
  // What one resynchronisation took, in ms.
  void FailureCost(double ms) { resync_ms_ = resync_ms_ * 0.8 + ms * 0.2; }

  // The frame size the observed error rate makes best (the largest while
  // too little has been seen): the delivered data part over what a frame
  // costs on average, its failures included, on the ladder of halvings.
  int32_t Suggested() const {
    if (failed_ < kFailuresToEstimate || exposed_ <= 0 || chars_per_ms_ <= 0) return largest_;
    const double rate = std::min(failed_ / exposed_, 0.5);
    const double resync = resync_ms_ * chars_per_ms_;
    int32_t best = largest_;
    double best_share = 0;
    for (int32_t n = largest_; n >= smallest_; n = n / 2) {
      const bool stream = n == largest_;
      // Streaming, a failure also loses the frame already behind it.
      const double chars = n + 12.0 + (stream ? 0.0 : partner_ + alone_);
      const double lost = stream ? n + 12.0 + resync : resync;
      const double q = 1 - std::pow(1 - rate, n + 12.0 + partner_);
      const double share = n / (chars + q / (1 - q) * (chars + lost));
      if (share > best_share) {
        best_share = share;
        best = n;
      }
      if (n == smallest_ || n / 2 < smallest_) break;
    }
    return best;
  }

  int32_t size() const { return size_; }
  bool streaming() const { return streaming_; }
  // Bytes of the next streaming piece.
  // Once a failure has been seen, a write piece stays within a quarter of
  // the clean frames since the last failure: a failed piece is lost whole.
  int64_t StreamBytes(int64_t rest) const {
    if (keeps_prefix_) return rest;
    int32_t frames = stream_frames_;
    if (failed_once_) frames = std::min(frames, std::max(kStreamAgainFrames, since_failure_ / 4));
    return std::min<int64_t>(rest, int64_t{frames} * largest_);
  }

  void Clean(int32_t frames) {
    clean_run_ += frames;
    since_failure_ += frames;
    for (int32_t i = 0; i < frames && i < kWindow; ++i) Record(false);
    if (streaming_) {
      stream_frames_ = std::min(stream_frames_ * 2, kMaxStreamFrames);
      return;
    }
    if (size_ < largest_) {
      if (clean_run_ < kCleanRun) return;
      clean_run_ = 0;
      // Not beyond what the observed error rate makes best.
      if (Suggested() > size_) Resize(std::min(size_ * 2, largest_));
      return;
    }
    if (clean_run_ < kCleanRun) return;
    clean_run_ = 0;
    streaming_ = true;
    stream_frames_ = kStreamAgainFrames;
  }

  // A failed frame, after `clean_before` frames of the same piece that passed.
  void Spoilt(int32_t clean_before = 0) {
    failed_ += 1;
    clean_run_ = 0;
    since_failure_ = 0;
    failed_once_ = true;
    for (int32_t i = 0; i < clean_before && i < kWindow; ++i) Record(false);
    Record(true);
    const bool close_together = failures_ >= kCloseFailures && failures_ * 2 >= seen_;
    if (streaming_) {
      // Alone among the last frames, a failure costs only the frames around
      // it where the piece keeps its prefix; more, and the time-outs they may
      // bring cost more than sending frame by frame for a while.
      if (keeps_prefix_ && failures_ == 1) return;
      streaming_ = false;
      if (!close_together) return;
    }
    if (close_together) Resize(std::max(size_ / 2, smallest_));
    // The observed error rate may call for smaller frames still.
    const int32_t suggested = Suggested();
    if (suggested < size_) {
      streaming_ = false;
      Resize(suggested);
    }
  }

 private:
  static constexpr int32_t kMaxStreamFrames = 1 << 12;
  // Failures seen before the rate is estimated, and the bytes it looks back on.
  static constexpr double kFailuresToEstimate = 2;
  static constexpr double kMemoryBytes = 1 << 17;

  void Record(bool failed) {
    const uint32_t bit = 1u << (seen_ % kWindow);
    if (seen_ >= kWindow && (window_ & bit)) --failures_;
    if (failed) {
      window_ |= bit;
      ++failures_;
    } else {
      window_ &= ~bit;
    }
    ++seen_;
  }
  void Resize(int32_t size) {
    size_ = size;
    window_ = 0;
    failures_ = 0;
    seen_ = 0;
  }

  int32_t largest_;
  int32_t smallest_;
  int32_t size_;
  bool streaming_ = true;
  bool keeps_prefix_;
  int32_t stream_frames_ = kFirstStreamFrames;
  int32_t clean_run_ = 0;
  int32_t since_failure_ = 0;
  bool failed_once_ = false;
  uint32_t window_ = 0;  // outcomes of the last kWindow frames of this size, 1 for spoilt
  int32_t failures_ = 0;
  int32_t seen_ = 0;
  double chars_per_ms_ = 0;  // 0: no estimate, the rules above alone
  int32_t partner_ = 16;
  double alone_ = 0;
  double exposed_ = 0;
  double failed_ = 0;
  double resync_ms_ = 8;
};

}  // namespace brevlink::transfer
