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
    buf_.push_back(byte);
    expected_ = 0;
    return;
  }
  buf_.push_back(byte);
  if (buf_.size() == w::kOffSize + 1) expected_ = w::DataSize(byte) + w::kOverhead;
  if (expected_ != 0 && buf_.size() == expected_) Finish(out, at);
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

std::optional<Micros> RequestParser::Deadline() const {
  if (buf_.empty()) return std::nullopt;
  return last_at_ + gap_us_ + 1;
}

}  // namespace brevlink::sim
