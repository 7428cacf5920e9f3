// A link double for frame checks: records every frame the protocol sends and
// answers it at once, in memory, the way a well-behaved device would (an
// acknowledgement when one is asked for, data for a read or an information
// request). A test may replace the answer for any frame.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "serial/com_port.h"

namespace brevlink::test {

// An answer frame of the wire format: `header6` lands in bytes 3-8, `data`
// from byte 9 on; CRC with the default setting.
TB AnswerFrame(const TB& header6, const TB& data);
// A 16-byte acknowledgement with control byte `control` and report bytes 4-12.
TB Acknowledgement(uint8_t control, const std::vector<uint8_t>& report9 = std::vector<uint8_t>(9, 0));

class CapturePort : public ComPort {
 public:
  // The answer to each frame sent; an unallocated array: no answer.
  std::function<TB(const TB& frame)> reply;
  std::vector<TB> sent;
  std::vector<bool> flushes;  // the Flush argument of each send

  // What a device answers by default: 16-byte acknowledgement when bit 0 is
  // set (or, for a copy, bit 4) and for the 0x41 status request; the
  // requested number of bytes (0, 1, 2, ...) for any other read; `info_text`
  // for an information request (0x09).
  TB DefaultReply(const TB& frame) const;
  std::string info_text = "ZRP capture";
  uint8_t ack_group = 0;  // group number carried in the acknowledgements' bits 2-3

  CapturePort();
  int32_t ComEnvoi(TB& tb, bool Flush = true) override;
  int32_t InBufferCount() override { return static_cast<int32_t>(rx_.size()); }
  TB GetInput(int32_t Size = 0) override;
  void WaitMinForNChar(int32_t) override {}
  bool WaitForInput(int32_t count, int64_t ms) override;

  void Receive(const TB& bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }

 private:
  std::deque<uint8_t> rx_;
};

}  // namespace brevlink::test
