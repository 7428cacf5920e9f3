// A link double with a device behind it, in memory: writes land in the
// device's memory, reads and copies work on it, every frame is recorded and
// answered at once. The link can report half duplex, and a test can garble
// the answers to chosen frames, lose frames, or set the error count that the
// device's status reports carry.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "serial/com_port.h"

namespace brevlink::test {

class MemoryDeviceLink : public ComPort {
 public:
  bool full_duplex = true;
  std::vector<TB> sent;  // every frame, in order
  // The answer to a frame for which this is true goes out with a bad CRC.
  std::function<bool(const TB& frame)> garble;
  // A frame for which this is true never reaches the device.
  std::function<bool(const TB& frame)> lose;
  // A frame for which this is true is refused: not carried out, and answered
  // (when it asks for an answer) by an acknowledgement with error count 1.
  std::function<bool(const TB& frame)> refuse;
  // Error count of the successive status reports (requests with control 0x41);
  // 0 once the list is used up.
  std::deque<uint8_t> report_error_counts;
  // No answer at all to status requests.
  bool status_silent = false;

  uint8_t Peek(uint8_t location, uint16_t address) const;
  TB PeekRange(uint8_t location, uint16_t address, size_t n) const;
  void Poke(uint8_t location, uint16_t address, const TB& bytes);

  // Sent frames of one command code (bits 7-5), status requests left out.
  std::vector<TB> SentWithCode(uint8_t code) const;

  bool IsFullDuplex() override { return full_duplex; }
  int32_t ComEnvoi(TB& tb, bool Flush = true) override;
  int32_t InBufferCount() override { return static_cast<int32_t>(rx_.size()); }
  TB GetInput(int32_t Size = 0) override;
  void WaitMinForNChar(int32_t) override {}
  // Nothing arrives while the protocol waits: the answer is in or it is not.
  bool WaitForInput(int32_t count, int64_t ms) override;

 private:
  using Memory = std::array<uint8_t, 65536>;
  TB Execute(const TB& frame);
  Memory& Area(uint8_t location);
  std::map<uint8_t, Memory> memory_;
  std::deque<uint8_t> rx_;
};

// Frame fields, for expectations.
inline int FrameAddress(const TB& f) { return f[5] | (f[6] << 8); }
inline int FrameLength(const TB& f) { return f[8] == 0 ? 256 : f[8]; }

}  // namespace brevlink::test
