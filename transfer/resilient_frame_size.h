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
#include <cstdint>

namespace brevlink::transfer {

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
      : largest_(largest),
        smallest_(std::clamp(smallest, 1, largest)),
        size_(largest),
        keeps_prefix_(keeps_prefix) {}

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
      Resize(std::min(size_ * 2, largest_));
      return;
    }
    if (clean_run_ < kCleanRun) return;
    clean_run_ = 0;
    streaming_ = true;
    stream_frames_ = kStreamAgainFrames;
  }

  // A failed frame, after `clean_before` frames of the same piece that passed.
  void Spoilt(int32_t clean_before = 0) {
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
  }

 private:
  static constexpr int32_t kMaxStreamFrames = 1 << 12;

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
};

}  // namespace brevlink::transfer
