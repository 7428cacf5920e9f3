// The frames of a range kept in flight one behind the other: which frame goes
// out next (one that failed goes again before any new one, so that the line
// stays busy), the frames that passed out of order, and how far the range is
// done from its start. Reads hand their bytes over in address order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace brevlink::transfer {

struct Span {
  int64_t at = 0;
  int64_t len = 0;
};

class StreamPlan {
 public:
  StreamPlan(int64_t from, int64_t to) : done_to_(from), next_(from), to_(to) {}

  // The next frame to send, of at most `n` bytes: one that failed first,
  // else the first bytes neither done nor sent yet. None when nothing is
  // left to send.
  std::optional<Span> Next(int64_t n) {
    if (!again_.empty()) {
      const Span s = again_.front();
      again_.pop_front();
      return s;
    }
    // Past the frames that already passed ahead of the done prefix.
    for (;;) {
      auto it = passed_.upper_bound(next_);
      if (it == passed_.begin()) break;
      --it;
      if (it->first + it->second.len <= next_) break;
      next_ = it->first + it->second.len;
    }
    if (next_ >= to_ || n <= 0) return std::nullopt;
    int64_t end = std::min(next_ + n, to_);
    const auto ahead = passed_.upper_bound(next_);
    if (ahead != passed_.end()) end = std::min(end, ahead->first);
    const Span s{next_, end - next_};
    next_ = end;
    return s;
  }

  // A frame to go again, before any new one.
  void Failed(const Span& s) { again_.push_front(s); }

  // A frame that passed, with its bytes (a read's; none for a write).
  void Passed(const Span& s, std::vector<uint8_t> bytes = {}) {
    if (s.at < done_to_ || passed_.count(s.at)) return;  // already counted
    passed_[s.at] = Held{s.len, std::move(bytes)};
    for (auto it = passed_.begin(); it != passed_.end() && it->first == done_to_; it = passed_.erase(it)) {
      ready_.insert(ready_.end(), it->second.bytes.begin(), it->second.bytes.end());
      done_to_ += it->second.len;
    }
  }

  // After a resynchronisation: what was in flight and what failed goes again
  // from the end of the done prefix (the frames that passed beyond it stay
  // done).
  void Restart() {
    again_.clear();
    next_ = done_to_;
  }

  int64_t done_to() const { return done_to_; }
  bool complete() const { return done_to_ >= to_; }
  // The bytes of the done prefix not taken yet, in address order.
  std::vector<uint8_t> TakeReady() { return std::exchange(ready_, {}); }

 private:
  struct Held {
    int64_t len;
    std::vector<uint8_t> bytes;
  };
  int64_t done_to_;
  int64_t next_;
  int64_t to_;
  std::deque<Span> again_;
  std::map<int64_t, Held> passed_;  // frames that passed beyond the done prefix, by offset
  std::vector<uint8_t> ready_;
};

// When the answer to a frame handed to the port can be complete at the
// earliest, on a line whose output goes out at its rate: a frame handed over
// while others are still going out leaves when they are done.
class DepartureModel {
 public:
  explicit DepartureModel(double char_ms) : char_ms_(char_ms) {}
  // A frame of `chars` handed over at `now_ms`; returns when its answer of
  // `answer_chars` can be in, after `turnaround_ms` at the device.
  double Handed(double now_ms, int64_t chars, int64_t answer_chars, double turnaround_ms) {
    free_ms_ = std::max(now_ms, free_ms_) + static_cast<double>(chars) * char_ms_;
    return free_ms_ + turnaround_ms + static_cast<double>(answer_chars) * char_ms_;
  }

 private:
  double char_ms_;
  double free_ms_ = 0;
};

}  // namespace brevlink::transfer
