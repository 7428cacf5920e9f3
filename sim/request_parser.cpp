#include "sim/request_parser.h"

#include <algorithm>
#include <cstdint>

#include "protocol/wire_format.h"

namespace brevlink::sim {

namespace w = brevlink::wire;

namespace {
// Times are clamped into a range where no sum or difference can overflow.
constexpr Micros kMaxTime = INT64_MAX / 4;
Micros Clamp(Micros t) { return t < 0 ? 0 : (t > kMaxTime ? kMaxTime : t); }
}  // namespace

void RequestParser::Feed(uint8_t byte, Micros at, std::vector<RxEvent>& out) {
  at = std::max(Clamp(at), last_at_);  // time never runs backwards here
  Expire(at, out);
  last_at_ = at;
  if (buf_.empty()) {
    if (byte != w::kStartByte) {
      // One error per run of junk, not per byte.
      if (!in_junk_) out.push_back({RxEvent::Kind::kError, Bytes{byte}, kUartBadStart, -1, at});
      in_junk_ = true;
      return;
    }
    in_junk_ = false;
    buf_.reserve(w::kMaxFrame);  // the buffer went with the last frame: one allocation for this one
    buf_.push_back(byte);
    expected_ = 0;
    return;
  }
  buf_.push_back(byte);
  if (buf_.size() == w::kOffSize + 1) expected_ = w::DataSize(byte) + w::kOverhead;
  if (expected_ != 0 && buf_.size() == expected_) Finish(out, at);
}

void RequestParser::Feed(const TimedByte* bytes, size_t n, std::vector<RxEvent>& out) {
  for (size_t i = 0; i < n;) {
    // Inside a frame of known length, the bytes short of its last one that
    // come in time only join the frame: found first, then copied at once.
    if (expected_ != 0 && buf_.size() + 1 < expected_) {
      const size_t room = std::min(expected_ - 1 - buf_.size(), n - i);
      Micros last = last_at_;
      size_t k = 0;
      for (; k < room; ++k) {
        const Micros at = std::max(Clamp(bytes[i + k].at), last);
        if (at - last > gap_us_) break;
        last = at;
      }
      if (k > 0) {
        const size_t base = buf_.size();
        buf_.resize(base + k);
        uint8_t* dst = buf_.data() + base;
        for (size_t j = 0; j < k; ++j) dst[j] = bytes[i + j].byte;
        last_at_ = last;
        i += k;
        continue;
      }
    }
    Feed(bytes[i].byte, bytes[i].at, out);
    ++i;
  }
}

void RequestParser::Finish(std::vector<RxEvent>& out, Micros at) {
  const size_t n = buf_.size() - w::kOverhead;
  const uint16_t crc = Crc16(crc_initial_, buf_.data() + 1, w::kOffData - 1 + n);
  RxEvent e{RxEvent::Kind::kFrame, std::move(buf_), 0, 0, at};
  e.addressee = e.bytes[w::kOffAddressee];
  const size_t t = w::kOffData + n;  // trailer, in the order the bytes arrive
  if (e.bytes[t] != (crc & 0xFF))
    e.uart_code = kUartCrcLow;
  else if (e.bytes[t + 1] != (crc >> 8))
    e.uart_code = kUartCrcHigh;
  else if (e.bytes[t + 2] != w::kStopByte)
    e.uart_code = kUartBadStop;
  if (e.uart_code != 0) e.kind = RxEvent::Kind::kError;
  out.push_back(std::move(e));
  buf_.clear();
  expected_ = 0;
}

void RequestParser::Expire(Micros now, std::vector<RxEvent>& out) {
  now = Clamp(now);
  if (buf_.empty() || now - last_at_ <= gap_us_) return;
  RxEvent e{RxEvent::Kind::kError, std::move(buf_), kUartTimeOut, -1, last_at_ + gap_us_ + 1};
  if (e.bytes.size() > w::kOffAddressee) e.addressee = e.bytes[w::kOffAddressee];
  out.push_back(std::move(e));
  buf_.clear();
  expected_ = 0;
}

std::optional<Micros> RequestParser::NextEvent(const TimedByte* queued, size_t n) const {
  // Feed()'s steps on counts alone.
  size_t have = buf_.size();
  size_t expected = expected_;
  Micros last = last_at_;
  bool junk = in_junk_;
  for (size_t i = 0; i < n; ++i) {
    // Within a frame of known length, leap over bytes that only join it:
    // no silence between them can be longer than the whole leap.
    while (expected != 0 && have + 1 < expected && i < n) {
      const size_t leap = std::min({expected - have - 1, n - i, size_t{32}});
      const Micros to = std::max(Clamp(queued[i + leap - 1].at), last);
      if (to - last > gap_us_) break;
      last = to;
      have += leap;
      i += leap;
    }
    if (i == n) break;
    const Micros at = std::max(Clamp(queued[i].at), last);
    if (have > 0 && at - last > gap_us_) return last + gap_us_ + 1;
    last = at;
    if (have == 0) {
      if (queued[i].byte != w::kStartByte) {
        if (!junk) return at;
        continue;
      }
      junk = false;
      have = 1;
      expected = 0;
      continue;
    }
    ++have;
    if (have == w::kOffSize + 1) expected = w::DataSize(queued[i].byte) + w::kOverhead;
    if (expected != 0 && have == expected) return at;
  }
  return std::nullopt;
}

std::optional<Micros> RequestParser::Deadline() const {
  if (buf_.empty()) return std::nullopt;
  return last_at_ + gap_us_ + 1;
}

}  // namespace brevlink::sim
