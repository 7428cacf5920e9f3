#include "tests/support/capture_port.h"

#include <algorithm>

#include "protocol/packet_library.h"
#include "protocol/wire_format.h"
#include "shell/platform.h"

namespace brevlink::test {

namespace {
// A data answer echoes bytes 3-8 of the request.
TB MidHeader(const TB& frame) { return TB(frame.data() + wire::kOffControl, 6); }
}  // namespace

TB AnswerFrame(const TB& header6, const TB& data) {
  // The device's frames share the host's layout, so a private packet library
  // (not the thread's, which a test may be recording) builds them.
  ZrpPacketLibrary lib;
  TB h = header6, d = data;
  return lib.CreatePacket(h, d, 0).ToTB();
}

TB Acknowledgement(uint8_t control, const std::vector<uint8_t>& report9) {
  TB header{control, report9.at(0), report9.at(1), report9.at(2), report9.at(3), report9.at(4)};
  return AnswerFrame(header, TB{report9.at(5), report9.at(6), report9.at(7), report9.at(8)});
}

CapturePort::CapturePort() {
  reply = [this](const TB& frame) { return DefaultReply(frame); };
}

TB CapturePort::DefaultReply(const TB& frame) const {
  const uint8_t control = frame[wire::kOffControl];
  const uint8_t code = control & wire::kCodeMask;
  const uint8_t ack = static_cast<uint8_t>((control & ~0x0C) | ((ack_group & 3) << 2));
  if (control == 0x41) return Acknowledgement(control);
  if (code == wire::kCodeRead) {
    const size_t n = wire::DataSize(frame[wire::kOffLength]);
    TB data = TB::Zeros(n);
    for (size_t i = 0; i < n; ++i) data[static_cast<int64_t>(i)] = static_cast<uint8_t>(i);
    return AnswerFrame(MidHeader(frame), data);
  }
  if (control == 0x09) return AnswerFrame(MidHeader(frame), TB::FromText(info_text));
  if (code == wire::kCodeCopy && (control & 0x11) != 0) return Acknowledgement(control);
  if ((control & wire::kBitValidation) != 0) return Acknowledgement(ack);
  return TB();
}

int32_t CapturePort::ComEnvoi(TB& tb, bool Flush) {
  if (Flush) rx_.clear();
  sent.push_back(tb);
  flushes.push_back(Flush);
  Receive(reply(tb));
  return 0;
}

TB CapturePort::GetInput(int32_t Size) {
  size_t n = rx_.size();
  if (Size > 0) n = std::min(n, static_cast<size_t>(Size));
  TB r(std::vector<uint8_t>(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n)));
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

bool CapturePort::WaitForInput(int32_t count, int64_t ms) {
  // Nothing arrives while the protocol waits: the answer is there or it is not.
  if (static_cast<int32_t>(rx_.size()) >= count) return true;
  CurrentPlatform().SleepMs(ms);
  return static_cast<int32_t>(rx_.size()) >= count;
}

}  // namespace brevlink::test
