// How big the next piece of a resilient transfer is: the frame size follows
// the noise. Failures that come close together halve the data part, down to
// the smallest allowed; a run of clean frames doubles it again; and a run of
// clean full frames hands the block back to the copy engine's streaming
// (full frames, checked late) in pieces that double while they pass.
#pragma once

#include <algorithm>
#include <cstdint>

namespace brevlink::transfer {

class FrameSizer {
 public:
  // A failure within this many frames of the one before halves the frames.
  static constexpr int32_t kCloseTogether = 16;
  // Clean frames before the size doubles (or streaming resumes).
  static constexpr int32_t kCleanRun = 32;
  // First streaming piece after a failure, in full frames; it doubles per
  // clean piece.
  static constexpr int32_t kFirstStreamFrames = 8;

  FrameSizer(int32_t largest, int32_t smallest)
      : largest_(largest), smallest_(std::clamp(smallest, 1, largest)), size_(largest) {}

  int32_t size() const { return size_; }
  bool streaming() const { return streaming_; }
  // Bytes of the next streaming piece (the whole rest until the first failure).
  int64_t StreamBytes(int64_t rest) const {
    return stream_frames_ == 0 ? rest : std::min<int64_t>(rest, int64_t{stream_frames_} * largest_);
  }

  void Clean(int32_t frames) {
    since_failure_ += frames;
    clean_run_ += frames;
    if (streaming_) {
      if (stream_frames_ != 0) stream_frames_ = std::min(stream_frames_ * 2, kMaxStreamFrames);
      return;
    }
    if (clean_run_ < kCleanRun) return;
    clean_run_ = 0;
    if (size_ < largest_) {
      size_ = std::min(size_ * 2, largest_);
    } else {
      streaming_ = true;
      stream_frames_ = kFirstStreamFrames;
    }
  }

  void Spoilt() {
    if (!streaming_ && since_failure_ < kCloseTogether) size_ = std::max(size_ / 2, smallest_);
    streaming_ = false;
    since_failure_ = 0;
    clean_run_ = 0;
  }

 private:
  static constexpr int32_t kMaxStreamFrames = 1 << 12;
  int32_t largest_;
  int32_t smallest_;
  int32_t size_;
  bool streaming_ = true;
  int32_t stream_frames_ = 0;  // 0: the whole rest
  int32_t since_failure_ = 0;
  int32_t clean_run_ = 0;
};

}  // namespace brevlink::transfer
