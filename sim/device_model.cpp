/*
 * Simulates the device end of the serial protocol: it takes received frames, acts on a sparse
 * memory of 256 locations and builds the answers. OnFrame checks a frame and hands it to Execute,
 * OnReceptionError counts damaged ones, and Advance returns acknowledgements of copies that
 * finished in the meantime. The model keeps no clock; callers pass the time in, and busy states
 * are deadlines compared with it. These three entry points first settle the copies that are due,
 * so a command sees memory as it stands at its own time. Errors gather in shared counters until an
 * acknowledgement reports and clears them.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "protocol/wire_format.h"

namespace brevlink::sim {

namespace w = brevlink::wire;

namespace {

constexpr uint8_t kFlagsMask = w::kBitFlag1 | w::kBitFlag2 | w::kBitFlag3;  // bits 4-2
// Bits 3-2 of a control byte, where an acknowledgement carries the number of the group started:
// group 2 gives 0x08.
constexpr uint8_t kGroupBits = 0x0C;
// Work one execution may do (bytes written, copied or compared): far more
// than a real group needs (32 copies of a whole location), and little time.
constexpr int64_t kGroupWorkBudget = int64_t{1} << 21;

// Low byte first: 0x34, 0x12 is 0x1234.
uint16_t Address(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

const char* const kInfoBlocks[] = {
    "Brevlink ZRP device simulator",
    "Locations 0-255 of 64 KiB: RAM; 16 flash; 254 read-only",
};

}  // namespace

DeviceModel::DeviceModel(DeviceOptions options) : options_(options) {}

// Allocates a location's 64 KiB on first use, so untouched locations cost nothing. Reads go
// through Peek, which gives 0 for a missing block and allocates none.
uint8_t* DeviceModel::Cell(uint8_t location, uint16_t address) {
  auto& block = memory_[location];
  if (!block) block = std::make_unique<std::array<uint8_t, 65536>>();  // zero-filled
  return &(*block)[address];
}

uint8_t DeviceModel::Peek(uint8_t location, uint16_t address) const {
  const auto& block = memory_[location];
  return block ? (*block)[address] : 0;
}

Bytes DeviceModel::PeekRange(uint8_t location, uint16_t address, size_t n) const {
  Bytes out(n);
  // The cast wraps within the location: the byte after 0xFFFF is the one at 0x0000.
  for (size_t i = 0; i < n; ++i) out[i] = Peek(location, static_cast<uint16_t>(address + i));
  return out;
}

void DeviceModel::Poke(uint8_t location, uint16_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) *Cell(location, static_cast<uint16_t>(address + i)) = bytes[i];
}

// Derives the busy bits from the deadlines at each call, so nothing has to switch them off.
// Erasing hides programming: with erasing until 100 and programming until 150, time 120 reports
// programming only.
uint8_t DeviceModel::StateFlags(Micros now) const {
  uint8_t s = static_cast<uint8_t>(sticky_state_ | options_.state_flags);
  if (now < erasing_until_) s |= kStateIsErasingFLASH;
  if (now < programming_until_ && now >= erasing_until_) s |= kStateIsProgrammingFlash;
  if (now < suspended_until_) s |= kStateReadStackSuspended;
  return s;
}

void DeviceModel::RecordError(uint8_t code, uint8_t frame_no) {
  uart_error_ = code;
  last_frame_ = frame_no;
  if (error_count_ == 0) first_frame_ = frame_no;
  // Stops at 255. Wrapping to 0 would make the next error look like the first and overwrite
  // first_frame_.
  if (error_count_ < 255) ++error_count_;
}

Bytes DeviceModel::Answer(uint8_t control, std::span<const uint8_t> echo5, std::span<const uint8_t> data) const {
  Bytes f;
  f.reserve(data.size() + w::kOverhead);
  f.push_back(w::kStartByte);
  f.push_back(options_.device_number);
  // Only the low eight bits fit, so 256 data bytes are announced as 0.
  f.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  f.push_back(control);
  f.insert(f.end(), echo5.begin(), echo5.end());
  f.insert(f.end(), data.begin(), data.end());
  // Covers what follows the start byte up to the last data byte, so it must be computed before the
  // CRC and stop byte are appended.
  const uint16_t crc = Crc16(CrcInitial(options_.crc_setting), f.data() + 1, f.size() - 1);
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(w::kStopByte);
  return f;
}

Bytes DeviceModel::PeekStatus(Micros now) const {
  const uint8_t head[5] = {uart_error_, last_frame_, error_count_, first_frame_, error_flags_};
  // The control byte of the oldest unfinished copy, or 0 when none is queued.
  const uint8_t running = copies_.empty() ? 0 : copies_.front().control;
  const uint8_t data[4] = {StateFlags(now), options_.exec_flash1, options_.exec_flash2, running};
  return Answer(last_command_, head, data);
}

// Reports the gathered errors once. The acknowledgement is built before the counters are cleared,
// and last_command_ is set before that because PeekStatus sends it as the control byte.
Bytes DeviceModel::TakeStatusAck(uint8_t byte3, Micros now) {
  last_command_ = byte3;
  Bytes ack = PeekStatus(now);
  uart_error_ = last_frame_ = error_count_ = first_frame_ = error_flags_ = 0;
  return ack;
}

std::optional<Bytes> DeviceModel::OnReceptionError(uint8_t uart_code, int addressee, Micros now) {
  CatchUp(now);
  if (addressee < 0) {
    // Junk before a start byte has no addressee: counted, never answered.
    RecordError(uart_code, frame_counter_);
    return std::nullopt;
  }
  if (addressee != options_.device_number && addressee != kBroadcast) {
    // A frame whose CRC failed, or that never completed, cannot vouch for its
    // addressee byte: it may have been ours. It is counted, so that the next
    // acknowledgement tells the host, and never answered. A bad stop byte
    // comes after a good CRC, so that frame really was for another device.
    // On a shared line the device takes it for another device's frame.
    if (uart_code != kUartBadStop && !options_.foreign_frames_ignored) RecordError(uart_code, frame_counter_);
    return std::nullopt;
  }
  // Only a damaged frame for this device or for all of them uses up a frame number; the branches
  // above record the current number without advancing it.
  RecordError(uart_code, frame_counter_++);
  if (addressee == kBroadcast) return std::nullopt;
  // The acknowledgement repeats the control byte of the last accepted command, not one from the
  // damaged frame.
  return TakeStatusAck(last_command_, now);
}

std::optional<Bytes> DeviceModel::OnFrame(std::span<const uint8_t> frame, Micros now) {
  CatchUp(now);
  if (frame.size() < w::kMinFrame) return std::nullopt;  // the receiver never hands these over
  const uint8_t addressee = frame[w::kOffAddressee];
  if (addressee != options_.device_number && addressee != kBroadcast) return std::nullopt;
  const bool broadcast = addressee == kBroadcast;
  const uint8_t frame_no = frame_counter_++;

  const size_t n = frame.size() - w::kOverhead;
  const uint8_t control = frame[w::kOffControl];
  const uint8_t code = control & w::kCodeMask;
  const size_t length = w::DataSize(frame[w::kOffLength]);
  uint8_t size_error = 0;
  switch (code) {
    case w::kCodeRead:
      // These size checks are what lets Execute read data[0], and Copy and TestIndirect read ten
      // bytes from the control byte on, without checks of their own.
      if (n != 1) size_error = kUartReadSize;
      break;
    case w::kCodeCopy:
    case w::kCodeTestIndirect:
      if (n != 4) size_error = kUartCopySize;
      break;
    case w::kCodeWrite:
    case w::kCodeTestDirect:
      if (n != length) size_error = kUartWriteSize;
      break;
    default:
      if (n != 1) size_error = kUartOtherSize;
      break;
  }
  // A frame of the wrong size is counted and not executed, and last_command_ stays as it was.
  if (size_error != 0) {
    RecordError(size_error, frame_no);
    if (broadcast) return std::nullopt;
    return TakeStatusAck(last_command_, now);
  }
  return Execute(frame, broadcast, now);
}

// Carries out one checked frame. Cases that break share the tail, which stores byte3 and
// acknowledges only if the validation bit is set and the frame was not a broadcast; cases that
// return have settled their own answer.
std::optional<Bytes> DeviceModel::Execute(std::span<const uint8_t> frame, bool broadcast, Micros now) {
  const uint8_t control = frame[w::kOffControl];
  const uint8_t code = control & w::kCodeMask;
  const uint8_t flags = control & kFlagsMask;
  const bool validation = (control & w::kBitValidation) != 0;
  const uint8_t loc = frame[w::kOffLocation];
  const uint16_t addr = Address(&frame[w::kOffAddressLow]);
  const uint8_t step = frame[w::kOffStep];
  const uint8_t length = frame[w::kOffLength];
  const std::span<const uint8_t> data = frame.subspan(w::kOffData, frame.size() - w::kOverhead);
  const std::span<const uint8_t> echo = frame.subspan(w::kOffLocation, 5);
  uint8_t byte3 = control;
  auto ack = [&]() -> std::optional<Bytes> {
    if (broadcast || !validation) return std::nullopt;
    return TakeStatusAck(byte3, now);
  };

  switch (code) {
    case w::kCodeMisc: {
      // A kill or a reset needs its filler value in each of these fields; with the flags right but
      // a filler wrong, the frame ends as a bad command.
      const bool fillers5A = loc == 0x5A && addr == 0x5A5A && step == 0x5A && length == 0x5A;
      const bool fillersA5 = loc == 0xA5 && addr == 0xA5A5 && step == 0xA5 && length == 0xA5 && data[0] == 0xA5;
      if (flags == 0) {
        // NopEndRet: nothing to do.
      } else if (flags == w::kBitFlag1 && fillers5A && data[0] < kGroupCount) {
        groups_[data[0]] = false;  // KillGroup
        ++done_.kills;
      } else if ((flags & (w::kBitFlag1 | w::kBitFlag2)) == (w::kBitFlag1 | w::kBitFlag2) && fillersA5) {
        Reset(now);  // ResetCPU: never answered
        ++done_.resets;
        last_command_ = control;
        return std::nullopt;
      } else if (flags == w::kBitFlag2) {
        // GetInfo: block number in the Length position.
        last_command_ = control;
        if (broadcast) return std::nullopt;
        if (length < std::size(kInfoBlocks)) {
          const std::string_view text = kInfoBlocks[length];
          return Answer(control, echo, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        }
        error_flags_ |= kErrBadPCCommand;
        // Sent even without the validation bit, since the host is waiting for some answer to its
        // request.
        return TakeStatusAck(control, now);
      } else {
        error_flags_ |= kErrBadPCCommand;
      }
      break;
    }
    case w::kCodeSuspend:
      Suspend(loc, addr, now);
      ++done_.suspends;
      break;
    case w::kCodeRead:
      if (validation) break;  // a status request: the acknowledgement below
      last_command_ = control;
      if (broadcast) return std::nullopt;
      // While this count lasts, a read gets a status acknowledgement in place of its data, and
      // each such read uses up one.
      if (reads_as_ack_ > 0) {
        --reads_as_ack_;
        return TakeStatusAck(control, now);
      } else {
        Bytes out(w::DataSize(length));
        // The step is signed: from 0x0010, step 0xFF reads 0x0010, then 0x000F.
        for (size_t i = 0; i < out.size(); ++i)
          out[i] = Peek(loc, static_cast<uint16_t>(addr + static_cast<int8_t>(step) * static_cast<int>(i)));
        return Answer(control, echo, out);
      }
    case w::kCodeExecute: {
      const int g = AllocateGroup();
      if (g < 0) {
        error_flags_ |= kErrNoGroupFree;
        break;
      }
      // Puts the slot number into the acknowledged control byte, which tells the host the number a
      // later kill has to name.
      byte3 = static_cast<uint8_t>((control & ~kGroupBits) | (g << 2));
      const int runs = std::max<int>(1, data[0]);
      int64_t budget = kGroupWorkBudget;
      // Bytes are fetched from live memory as each command is reached, so a group that overwrites
      // its later commands runs the new ones. All runs draw on one budget, and a count of 0 still
      // runs once.
      for (int r = 0; r < runs && budget > 0; ++r)
        RunGroup([&](size_t i) -> std::optional<uint8_t> { return Peek(loc, static_cast<uint16_t>(addr + i)); }, 65536,
                 now, budget);
      break;
    }
    case w::kCodeWrite:
      Write(control, loc, addr, step, data, now);
      break;
    case w::kCodeTestDirect:
      // A test without a condition flag could never succeed; that form means immediate execution
      // instead.
      if (flags != 0) {
        TestDirect(control, loc, addr, step, data);
      } else {
        // Immediate execution: the group is the data part after its leading byte.
        const int g = AllocateGroup();
        if (g < 0) {
          error_flags_ |= kErrNoGroupFree;
          break;
        }
        byte3 = static_cast<uint8_t>((control & ~kGroupBits) | (g << 2));
        const auto group = data.subspan(1);
        int64_t budget = kGroupWorkBudget;
        RunGroup(
            [&](size_t i) -> std::optional<uint8_t> {
              if (i >= group.size()) return std::nullopt;
              return group[i];
            },
            group.size(), now, budget);
      }
      break;
    case w::kCodeCopy: {
      // For a copy, flag 1 asks for an acknowledgement just as the validation bit does.
      const bool wants_ack = !broadcast && (control & (w::kBitValidation | w::kBitFlag1)) != 0;
      last_command_ = control;
      if (!Copy(&frame[w::kOffControl], wants_ack, now)) return std::nullopt;  // acknowledged when done
      if (!wants_ack) return std::nullopt;
      return TakeStatusAck(control, now);
    }
    case w::kCodeTestIndirect:
      TestIndirect(&frame[w::kOffControl]);
      break;
  }
  last_command_ = byte3;
  return ack();
}

// Queues flash work behind programming already under way. With 1000 for an erase and 500 for
// programming, an erasing write at 0 is busy until 1500, and a plain write at 200 extends that to
// 2000.
void DeviceModel::MarkFlashBusy(bool erase, Micros now) {
  Micros start = std::max(now, programming_until_);
  if (erase) {
    erasing_until_ = start + options_.flash_erase_us;
    start = erasing_until_;
  }
  programming_until_ = start + options_.flash_program_us;
}

void DeviceModel::Write(uint8_t control, uint8_t loc, uint16_t addr, uint8_t step, std::span<const uint8_t> data,
                        Micros now) {
  if (loc == kReadOnlyLocation) {
    error_flags_ |= kErrPermissionDenied;
    return;
  }
  const bool clear_before = (control & w::kBitFlag2) != 0;
  const int inc = static_cast<int8_t>(step);
  if (loc == kFlashLocation) {
    if (clear_before)
      for (size_t i = 0; i < data.size(); ++i)
        *Cell(loc, static_cast<uint16_t>(addr + inc * static_cast<int>(i))) = 0xFF;
    MarkFlashBusy(clear_before, now);
  }
  // The bound keeps memcpy inside the block; 32 bytes at 0xFFF0 go to the loop below, which wraps
  // to 0x0000.
  if (inc == 1 && addr + data.size() <= 65536) {  // the common block: one copy
    if (!data.empty()) std::memcpy(Cell(loc, addr), data.data(), data.size());
    return;
  }
  for (size_t i = 0; i < data.size(); ++i)
    *Cell(loc, static_cast<uint16_t>(addr + inc * static_cast<int>(i))) = data[i];
}

namespace {
// -1, 0, 1 as the first differing pair decides.
int Compare(uint8_t a, uint8_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
// The flags ask for equal, greater and less, and may be combined: flags 1 and 2 together mean
// greater or equal.
bool TestResult(uint8_t control, int cmp) {
  return ((control & w::kBitFlag1) && cmp == 0) || ((control & w::kBitFlag2) && cmp > 0) ||
         ((control & w::kBitFlag3) && cmp < 0);
}
}  // namespace

// Compares memory, as the left side, with the data sent. Memory 10 20 against 10 30 gives "less",
// so only flag 3 makes the test true. The result bit stays until the next test or a reset.
void DeviceModel::TestDirect(uint8_t control, uint8_t loc, uint16_t addr, uint8_t step, std::span<const uint8_t> data) {
  int cmp = 0;
  const int inc = static_cast<int8_t>(step);
  for (size_t i = 0; i < data.size() && cmp == 0; ++i)
    cmp = Compare(Peek(loc, static_cast<uint16_t>(addr + inc * static_cast<int>(i))), data[i]);
  if (TestResult(control, cmp))
    sticky_state_ |= kStateLastTestResult;
  else
    sticky_state_ &= ~kStateLastTestResult;
}

void DeviceModel::TestIndirect(const uint8_t* p) {
  const uint8_t control = p[0];
  const uint8_t loc1 = p[1];
  const uint16_t addr1 = Address(p + 2);
  const int inc = static_cast<int8_t>(p[4]);
  uint32_t units = Address(p + 5);
  // A count of 0 stands for the full 65536 units, which two bytes cannot express.
  if (units == 0) units = 65536;
  const uint8_t loc2 = p[7];
  const uint16_t addr2 = Address(p + 8);
  int cmp = 0;
  for (uint32_t i = 0; i < units && cmp == 0; ++i) {
    const int off = inc * static_cast<int>(i);
    cmp = Compare(Peek(loc1, static_cast<uint16_t>(addr1 + off)), Peek(loc2, static_cast<uint16_t>(addr2 + off)));
  }
  if (TestResult(control, cmp))
    sticky_state_ |= kStateLastTestResult;
  else
    sticky_state_ &= ~kStateLastTestResult;
}

// Returns true when nothing is left pending, whether the copy was done at once or refused, and
// false when it was queued. In the second case CatchUp performs it and makes any acknowledgement.
bool DeviceModel::Copy(const uint8_t* p, bool ack, Micros now) {
  PendingCopy c{};
  c.control = p[0];
  c.dst_loc = p[1];
  c.dst_addr = Address(p + 2);
  c.step = p[4];
  c.units = Address(p + 5);
  if (c.units == 0) c.units = 65536;
  c.src_loc = p[7];
  c.src_addr = Address(p + 8);
  c.ack = ack;
  if (c.dst_loc == kReadOnlyLocation) {
    error_flags_ |= kErrPermissionDenied;
    return true;
  }
  if (options_.copy_bytes_per_second == 0) {
    FinishCopy(c, now);
    return true;
  }
  // Copies run one after another, so a new one starts when the last in the queue ends. At 10000
  // bytes per second, 1000 units take 100000 microseconds.
  const Micros start = copies_.empty() ? now : copies_.back().done_at;
  c.done_at = start + static_cast<Micros>(c.units) * 1000000 / options_.copy_bytes_per_second;
  copies_.push_back(c);
  return false;
}

// Bytes are read when the copy completes, not when it was requested, so changes made to the source
// in between are copied too.
void DeviceModel::FinishCopy(const PendingCopy& c, Micros now) {
  const int inc = static_cast<int8_t>(c.step);
  const bool erase = c.dst_loc == kFlashLocation && (c.control & w::kBitFlag2) != 0;
  // Unit by unit, in order: an overlapping move relies on it.
  for (uint32_t i = 0; i < c.units; ++i) {
    // With step 1 and a destination one above the source in the same location, the first byte
    // spreads over the whole range.
    const int off = inc * static_cast<int>(i);
    *Cell(c.dst_loc, static_cast<uint16_t>(c.dst_addr + off)) =
        Peek(c.src_loc, static_cast<uint16_t>(c.src_addr + off));
  }
  if (c.dst_loc == kFlashLocation) MarkFlashBusy(erase, now);
}

void DeviceModel::Suspend(uint8_t low, uint16_t high, Micros now) {
  // The high part is signed: low 0xE8 with high 3 gives 232 + 768 = 1000 ms, while high 0xFFFF
  // gives -24, which ends a suspension at once, as 0 does.
  const int32_t ms = low + 256 * static_cast<int16_t>(high);
  suspended_until_ = ms > 0 ? now + static_cast<Micros>(ms) * 1000 : now;
}

// Takes the lowest free slot, or gives -1. A slot stays taken after its group has run, until a
// kill or a reset frees it.
int DeviceModel::AllocateGroup() {
  for (int g = 0; g < kGroupCount; ++g)
    if (!groups_[g]) {
      groups_[g] = true;
      ++done_.executions;
      return g;
    }
  return -1;
}

// Interprets the commands of a group one by one: reads the head, then the data it calls for,
// charges the budget and only then acts. An error sets the flag and stops this run, but earlier
// commands keep their effect.
template <typename Fetch>
void DeviceModel::RunGroup(Fetch fetch, size_t limit, Micros now, int64_t& budget) {
  size_t pos = 0;
  auto bad = [&] { error_flags_ |= kErrBadGroupCommand; };
  for (;;) {
    const std::optional<uint8_t> first = fetch(pos);
    if (!first) return;  // a group given as data may end without end-return
    const uint8_t control = *first;
    const uint8_t code = control & w::kCodeMask;
    const bool copy_form = code == w::kCodeCopy || code == w::kCodeTestIndirect;
    const size_t head = copy_form ? w::kInternalCopyPacketSize : w::kInternalPacketSize;
    uint8_t p[w::kInternalCopyPacketSize];
    for (size_t i = 0; i < head; ++i) {
      const auto b = pos + i < limit ? fetch(pos + i) : std::nullopt;
      // Ending between two commands is allowed for a group given as data; ending inside one is an
      // error.
      if (!b) return bad();
      p[i] = *b;
    }
    size_t n = 0;
    if (code == w::kCodeWrite || code == w::kCodeTestDirect)
      n = w::DataSize(p[5]);
    else if (!copy_form)
      n = 1;
    if (pos + head + n > limit) return bad();
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) {
      const auto b = fetch(pos + head + i);
      if (!b) return bad();
      data[i] = *b;
    }
    const uint8_t flags = control & kFlagsMask;
    // Bytes moved or compared, so that no group can keep the device busy for ever.
    const uint32_t units = copy_form ? (Address(p + 5) == 0 ? 65536u : Address(p + 5)) : static_cast<uint32_t>(n);
    // The extra 1 gives every command a cost. The check comes before the switch, so a command that
    // overdraws the budget has no effect.
    budget -= units + 1;
    if (budget < 0) return bad();
    switch (code) {
      case w::kCodeMisc:
        if (flags == 0) return;  // end-return
        return bad();
      case w::kCodeSuspend:
        Suspend(p[1], Address(p + 2), now);
        break;
      case w::kCodeWrite:
        Write(control, p[1], Address(p + 2), p[4], data, now);
        break;
      case w::kCodeTestDirect:
        if (flags == 0) return bad();  // no execution from inside a group
        TestDirect(control, p[1], Address(p + 2), p[4], data);
        break;
      case w::kCodeCopy:
        // Never acknowledged on its own. When a copy rate is set this only queues the copy, so
        // later commands of the group run before its bytes move.
        Copy(p, false, now);
        break;
      case w::kCodeTestIndirect:
        TestIndirect(p);
        break;
      default:
        return bad();
    }
    pos += head + n;
  }
}

void DeviceModel::Reset(Micros now) {
  groups_.fill(false);
  copies_.clear();
  // Flash and the read-only location keep their contents; dropped blocks read as 0 again.
  for (int loc = 0; loc < 256; ++loc)
    if (loc != kFlashLocation && loc != kReadOnlyLocation) memory_[loc].reset();
  uart_error_ = last_frame_ = error_count_ = first_frame_ = error_flags_ = 0;
  // A deadline equal to now has already passed, so no busy bit remains set.
  suspended_until_ = erasing_until_ = programming_until_ = now;
  sticky_state_ = kStateStartupEnd;
  frame_counter_ = 0;
}

void DeviceModel::CatchUp(Micros now) {
  while (!copies_.empty() && copies_.front().done_at <= now) {
    const PendingCopy c = copies_.front();
    // Uses the copy's own end time, so flash becomes busy from then on, however late this call
    // comes.
    FinishCopy(c, c.done_at);
    // Removed before the acknowledgement is built, so that its status names the next copy in the
    // queue and not the finished one.
    copies_.pop_front();
    if (c.ack) released_.push_back(TakeStatusAck(c.control, now));
  }
}

// Hands over the acknowledgements gathered so far and empties the list, including those CatchUp
// released while a frame was being handled.
std::vector<Bytes> DeviceModel::Advance(Micros now) {
  CatchUp(now);
  return std::exchange(released_, {});
}

std::optional<Micros> DeviceModel::NextDeadline() const {
  if (copies_.empty()) return std::nullopt;
  // The front copy is due first, because each queued copy starts where the one before it ends.
  return copies_.front().done_at;
}

}  // namespace brevlink::sim
