/*
 * Plays the device in the same call that sends a frame: ComEnvoi records the frame, lets the
 * test's hooks lose, refuse or garble it, and otherwise has Execute carry it out on a 64 KB memory
 * per location. The answer is queued in rx_ before ComEnvoi returns, and WaitForInput and GetInput
 * only look at that queue.
 */
#include "tests/support/memory_device_link.h"

#include <algorithm>

#include "protocol/crc16.h"
#include "protocol/packet_library.h"
#include "protocol/wire_format.h"
#include "shell/platform.h"

namespace brevlink::test {

namespace {

// The device's frames share the host's layout; a private packet library (not
// the thread's, which a test may be recording) builds them.
TB Frame(const TB& header6, const TB& data) {
  ZrpPacketLibrary lib;
  lib.SetCRC(kDefaultCrcSetting);
  TB h = header6, d = data;
  return lib.CreatePacket(h, d, 0).ToTB();
}

TB Ack(uint8_t control, uint8_t error_count) { return Frame(TB{control, 0, 0, error_count, 0, 0}, TB{0, 0, 0, 0}); }

// Low byte first: bytes 0x34, 0x12 give 0x1234.
uint16_t Addr(const TB& f, size_t at) {
  return static_cast<uint16_t>(f[static_cast<int64_t>(at)] | (f[static_cast<int64_t>(at) + 1] << 8));
}

}  // namespace

MemoryDeviceLink::Memory& MemoryDeviceLink::Area(uint8_t location) {
  auto [it, fresh] = memory_.try_emplace(location);
  if (fresh) it->second.fill(0);
  return it->second;
}

// A location never written reads as 0 and is not created by looking at it.
uint8_t MemoryDeviceLink::Peek(uint8_t location, uint16_t address) const {
  auto it = memory_.find(location);
  return it == memory_.end() ? 0 : it->second[address];
}

TB MemoryDeviceLink::PeekRange(uint8_t location, uint16_t address, size_t n) const {
  TB r = TB::Zeros(n);
  // The cast wraps at the end of the area: four bytes from 0xFFFE come from 0xFFFE, 0xFFFF, 0 and
  // 1. Poke wraps the same way.
  for (size_t i = 0; i < n; ++i) r[static_cast<int64_t>(i)] = Peek(location, static_cast<uint16_t>(address + i));
  return r;
}

void MemoryDeviceLink::Poke(uint8_t location, uint16_t address, const TB& bytes) {
  Memory& m = Area(location);
  for (size_t i = 0; i < bytes.size(); ++i) m[static_cast<uint16_t>(address + i)] = bytes[static_cast<int64_t>(i)];
}

std::vector<TB> MemoryDeviceLink::SentWithCode(uint8_t code) const {
  std::vector<TB> r;
  for (const TB& f : sent)
    if ((f[wire::kOffControl] & wire::kCodeMask) == code && f[wire::kOffControl] != 0x41) r.push_back(f);
  return r;
}

// An empty result means that the device sends no answer.
TB MemoryDeviceLink::Execute(const TB& f) {
  const uint8_t control = f[wire::kOffControl];
  const uint8_t code = control & wire::kCodeMask;
  const bool ack = (control & wire::kBitValidation) != 0;
  // Status requests are told by the whole control byte, before the code bits alone choose a
  // command. A silent device leaves the queued error counts unused.
  if (control == 0x41) {
    if (status_silent) return TB();
    uint8_t count = 0;
    if (!report_error_counts.empty()) {
      count = report_error_counts.front();
      report_error_counts.pop_front();
    }
    return Ack(control, count);
  }
  if (code == wire::kCodeWrite) {
    const size_t n = wire::DataSize(f[wire::kOffSize]);
    Poke(f[wire::kOffLocation], Addr(f, wire::kOffAddressLow), TB(f.data() + wire::kOffData, n));
    return ack ? Ack(control, 0) : TB();
  }
  // A read is answered whatever its validation bit says, with the request's own six header bytes
  // before the data.
  if (code == wire::kCodeRead) {
    const size_t n = wire::DataSize(f[wire::kOffLength]);
    return Frame(TB(f.data() + wire::kOffControl, 6),
                 PeekRange(f[wire::kOffLocation], Addr(f, wire::kOffAddressLow), n));
  }
  if (code == wire::kCodeCopy) {
    // Copy form: control, destination location/address, step, length, source location/address.
    const uint8_t dloc = f[4], sloc = f[10], step = f[7];
    uint16_t d = Addr(f, 5), s = Addr(f, 11);
    // A length field of 0 stands for the full 65536 units.
    const size_t units = Addr(f, 8) == 0 ? 65536 : Addr(f, 8);
    // Step 0xFF walks both addresses downwards; any other step is added as it is, so 0 keeps them
    // fixed.
    const int dir = step == 0xFF ? -1 : step;
    // Bytes move one at a time, so overlap shows: from 0 to 1 with step 1, three units fill 1 to 3
    // with the byte at 0.
    for (size_t i = 0; i < units; ++i) {
      Area(dloc)[d] = Area(sloc)[s];
      d = static_cast<uint16_t>(d + dir);
      s = static_cast<uint16_t>(s + dir);
    }
    return (control & 0x11) != 0 ? Ack(control, 0) : TB();
  }
  return ack ? Ack(control, 0) : TB();
}

int32_t MemoryDeviceLink::ComEnvoi(TB& tb, bool Flush) {
  if (Flush) rx_.clear();
  sent.push_back(tb);
  // A lost frame is already in sent and still returns 0, so the sender notices only that no answer
  // comes.
  if (lose && lose(tb)) return 0;
  const uint8_t control = tb[wire::kOffControl];
  const bool asks = (control & wire::kBitValidation) != 0 ||
                    ((control & wire::kCodeMask) == wire::kCodeCopy && (control & wire::kBitFlag1) != 0);
  // A refused frame never reaches Execute, so memory stays unchanged.
  TB answer = refuse && refuse(tb) ? (asks ? Ack(control, 1) : TB()) : Execute(tb);
  // The frame has been carried out by now: a garbled answer to a write still leaves the new bytes
  // in memory.
  if (answer.size() > 3 && garble && garble(tb)) answer[static_cast<int64_t>(answer.size()) - 2] ^= 0xFF;
  rx_.insert(rx_.end(), answer.begin(), answer.end());
  return 0;
}

TB MemoryDeviceLink::GetInput(int32_t Size) {
  size_t n = rx_.size();
  // Size 0 or less takes everything; a larger Size than the queue holds gives what is there,
  // without waiting.
  if (Size > 0) n = std::min(n, static_cast<size_t>(Size));
  TB r(std::vector<uint8_t>(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n)));
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

bool MemoryDeviceLink::WaitForInput(int32_t count, int64_t ms) {
  if (static_cast<int32_t>(rx_.size()) >= count) return true;
  // A shortage costs the full wait on the platform's clock; enough input returns at once and costs
  // none.
  CurrentPlatform().SleepMs(ms);
  return static_cast<int32_t>(rx_.size()) >= count;
}

}  // namespace brevlink::test
