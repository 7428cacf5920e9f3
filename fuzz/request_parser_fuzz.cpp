// The simulator's receiver, and the device model behind it, on any byte
// stream with any timing.
//
// Input: byte 0 flags (bit 0: give every frame found in the stream a good CRC
// and stop byte, so that the device model sees real requests), then pairs of
// [byte][time step]; a step is the silence before that byte, in steps of
// 10 us against a gap of 500 us.
//
// What must hold: every frame the receiver passes starts with the start byte,
// is as long as its size byte says, and has a good CRC and stop byte; every
// frame is a run of bytes that was fed, in order; events never go back in
// time; a frame is in progress exactly when there is a deadline; and every
// answer of the device model is itself a whole frame with a good CRC.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/crc16.h"
#include "protocol/packet_library.h"
#include "protocol/wire_format.h"
#include "sim/device_model.h"
#include "sim/request_parser.h"

namespace {

namespace wire = brevlink::wire;
using brevlink::sim::Bytes;
using brevlink::sim::Micros;
using brevlink::sim::RxEvent;

constexpr Micros kGap = 500;
const uint16_t kInitial = brevlink::CrcInitial(brevlink::kDefaultCrcSetting);

void Repair(Bytes& s) {
  for (size_t i = 0; i + wire::kMinFrame <= s.size(); ++i) {
    if (s[i] != wire::kStartByte) continue;
    const size_t n = wire::DataSize(s[i + wire::kOffSize]);
    if (i + n + wire::kOverhead > s.size()) continue;
    const uint16_t crc = brevlink::Crc16(kInitial, s.data() + i + 1, wire::kOffData - 1 + n);
    s[i + wire::kOffData + n] = static_cast<uint8_t>(crc & 0xFF);
    s[i + wire::kOffData + n + 1] = static_cast<uint8_t>(crc >> 8);
    s[i + wire::kOffData + n + 2] = wire::kStopByte;
    i += n + wire::kOverhead - 1;
  }
}

void CheckAnswer(const Bytes& answer) {
  brevlink::ZrpPacketLibrary lib;
  brevlink::TB tb(answer);
  FUZZ_CHECK(lib.VerifyCRC(tb) == wire::kFrameValid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  Bytes stream;
  std::vector<Micros> steps;
  for (size_t i = 1; i + 1 < size; i += 2) {
    stream.push_back(data[i]);
    steps.push_back(Micros{data[i + 1]} * 10);
  }
  if (flags & 1) Repair(stream);

  brevlink::sim::RequestParser parser(brevlink::kDefaultCrcSetting, kGap);
  brevlink::sim::DeviceModel device;
  std::vector<RxEvent> events;
  Micros now = 0;
  Micros last_event = 0;
  size_t seen = 0;
  auto handle = [&] {
    for (; seen < events.size(); ++seen) {
      const RxEvent& e = events[seen];
      FUZZ_CHECK(e.at >= last_event);
      last_event = e.at;
      if (e.kind == RxEvent::Kind::kFrame) {
        FUZZ_CHECK(e.uart_code == 0);
        FUZZ_CHECK(e.bytes.size() >= wire::kMinFrame && e.bytes[0] == wire::kStartByte);
        const size_t n = wire::DataSize(e.bytes[wire::kOffSize]);
        FUZZ_CHECK(e.bytes.size() == n + wire::kOverhead);
        const uint16_t crc = brevlink::Crc16(kInitial, e.bytes.data() + 1, wire::kOffData - 1 + n);
        FUZZ_CHECK(e.bytes[wire::kOffData + n] == (crc & 0xFF) && e.bytes[wire::kOffData + n + 1] == (crc >> 8));
        FUZZ_CHECK(e.bytes.back() == wire::kStopByte);
        FUZZ_CHECK(std::search(stream.begin(), stream.end(), e.bytes.begin(), e.bytes.end()) != stream.end());
        if (auto answer = device.OnFrame(e.bytes, e.at)) CheckAnswer(*answer);
      } else {
        FUZZ_CHECK(e.uart_code != 0);
        if (auto answer = device.OnReceptionError(e.uart_code, e.addressee, e.at)) CheckAnswer(*answer);
      }
      for (const Bytes& a : device.Advance(e.at)) CheckAnswer(a);
    }
  };

  for (size_t i = 0; i < stream.size(); ++i) {
    const Micros at = now + steps[i];
    // A deadline that passes before the byte is served first, as the server
    // does.
    if (auto d = parser.Deadline(); d && *d < at) {
      parser.Expire(*d, events);
      handle();
    }
    now = at;
    parser.Feed(stream[i], now, events);
    handle();
    FUZZ_CHECK(parser.InFrame() == parser.Deadline().has_value());
  }
  if (auto d = parser.Deadline()) {
    parser.Expire(*d, events);
    handle();
    FUZZ_CHECK(!parser.InFrame());
  }
  if (auto d = device.NextDeadline()) {
    for (const Bytes& a : device.Advance(*d)) CheckAnswer(a);
  }
  return 0;
}
