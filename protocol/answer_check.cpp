// The frame check of every answer: find the start byte, make sure the whole
// frame is there (one more read at most), let a later frame in the same
// buffer win, and have the packet library verify the CRC.
#include <algorithm>

#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "protocol/wire_format.h"
#include "serial/com_port.h"
#include "shell/deadline.h"

namespace brevlink {

namespace {
// How long the check gives a short frame to complete.
constexpr int64_t kRestWaitMs = 500;
}  // namespace

uint8_t Protocole::CheckAnswerFrame(TB& tb, bool SecondPass) {
  const auto& bytes = tb.bytes();
  const auto start = std::find(bytes.begin(), bytes.end(), wire::kStartByte);
  if (start == bytes.end()) return 0;
  if (start != bytes.begin()) tb = TB(std::vector<uint8_t>(start, bytes.end()));

  const size_t n = tb.size();
  if (n < wire::kOverhead + 1) return ReadAnswerRest(tb, SecondPass);

  const size_t expected = wire::DataSize(tb[wire::kOffSize]) + wire::kOverhead;
  if (n == expected) return Packets().VerifyCRC(tb);
  if (n < expected) return ReadAnswerRest(tb, SecondPass);

  // More bytes than one frame: the rest starts on the first frame's last
  // byte, so that byte is searched again for a start byte.
  TB rest(tb.data() + (expected - 1), n - (expected - 1));
  if (CheckAnswerFrame(rest, SecondPass) != 0) tb = std::move(rest);
  return Packets().VerifyCRC(tb);
}

uint8_t Protocole::ReadAnswerRest(TB& tb, bool SecondPass) {
  if (SecondPass) return wire::kFrameIncomplete;
  ComPort& com = ComObj();

  // The link gets one pause of 500 ms to deliver the rest. The pause ends as
  // soon as the frame can be complete: when the size byte is not in yet, it
  // first waits for that byte, then for the length it announces.
  const Deadline due(kRestWaitMs);
  const size_t have = tb.size();
  size_t taken = 0;
  if (have <= wire::kOffSize) {
    const auto head_missing = static_cast<int32_t>(wire::kOffSize + 1 - have);
    if (com.WaitForInput(head_missing, due.Left())) {
      tb.Append(com.GetInput(head_missing));
      taken += static_cast<size_t>(head_missing);
      answers_.Took(head_missing);
    }
  }
  const bool length_known = tb.size() > wire::kOffSize;
  size_t missing = 0;  // bytes the frame still lacks
  if (length_known) {
    const size_t expected = wire::DataSize(tb[wire::kOffSize]) + wire::kOverhead;
    if (expected > tb.size()) missing = expected - tb.size();
    if (missing > 0) (void)com.WaitForInput(static_cast<int32_t>(missing), due.Left());
  }
  const int32_t waiting = com.InBufferCount();
  if (waiting <= 0 && taken == 0) return wire::kFrameIncomplete;
  // Only the bytes this frame lacks are taken. What waits behind them is the
  // next answer (with late checking, or after a spoilt size byte); swallowed
  // here, it could pass for this frame's answer.
  int32_t take = waiting;
  if (length_known) take = std::min(waiting, static_cast<int32_t>(missing));
  if (take > 0) {
    tb.Append(com.GetInput(take));
    answers_.Took(take);
  }
  return CheckAnswerFrame(tb, true);
}

}  // namespace brevlink
