// The simulated device: memory, command groups, the status report and the
// execution of every command. Pure state machine, no I/O and no clock of its
// own: every call carries the time (microseconds on any monotonic scale,
// between 0 and 2^62), and
// timed work (a copy at a set speed, flash programming, a suspension) is
// finished by Advance().
//
// Requests arrive as whole frames whose CRC and stop byte the receiver has
// already checked (request_parser.h); reception failures arrive as UART error
// codes. Answers come back as complete frames ready for the line.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/crc16.h"

namespace brevlink::sim {

using Bytes = std::vector<uint8_t>;
using Micros = int64_t;

// UART error codes of the status report (byte 4).
inline constexpr uint8_t kUartBadStart = 1;
inline constexpr uint8_t kUartReadSize = 2;
inline constexpr uint8_t kUartCopySize = 3;
inline constexpr uint8_t kUartWriteSize = 4;
inline constexpr uint8_t kUartOtherSize = 5;
inline constexpr uint8_t kUartBadStop = 10;
inline constexpr uint8_t kUartCrcLow = 11;
inline constexpr uint8_t kUartCrcHigh = 12;
inline constexpr uint8_t kUartTimeOut = 13;

// Error flags (byte 8).
inline constexpr uint8_t kErrBadPCCommand = 0x01;
inline constexpr uint8_t kErrPermissionDenied = 0x02;
inline constexpr uint8_t kErrLastAENotSend = 0x04;
inline constexpr uint8_t kErrErasingFLASHError = 0x08;
inline constexpr uint8_t kErrProgrammingFLASHError = 0x10;
inline constexpr uint8_t kErrNoGroupFree = 0x20;
inline constexpr uint8_t kErrReadError = 0x40;
inline constexpr uint8_t kErrBadGroupCommand = 0x80;

// State flags (byte 9).
inline constexpr uint8_t kStateIsErasingFLASH = 0x01;
inline constexpr uint8_t kStateIsProgrammingFlash = 0x02;
inline constexpr uint8_t kStateReadStackSuspended = 0x04;
inline constexpr uint8_t kStateJTAGmode = 0x08;
inline constexpr uint8_t kStateLastTestResult = 0x10;
inline constexpr uint8_t kStateUserConnected = 0x20;
inline constexpr uint8_t kStateDisconnectGroup = 0x40;
inline constexpr uint8_t kStateStartupEnd = 0x80;

inline constexpr uint8_t kBroadcast = 255;
inline constexpr uint8_t kFlashLocation = 16;
inline constexpr uint8_t kReadOnlyLocation = 254;
inline constexpr int kGroupCount = 4;

struct DeviceOptions {
  uint8_t device_number = 0;
  int32_t crc_setting = kDefaultCrcSetting;
  Micros flash_program_us = 0;         // per write into the flash location
  Micros flash_erase_us = 0;           // per erase (ClearBefore on the flash location)
  uint32_t copy_bytes_per_second = 0;  // 0: a copy is done at once
  uint8_t exec_flash1 = 0;             // bytes 10 and 11 of the report
  uint8_t exec_flash2 = 0;
  uint8_t state_flags = 0;  // state the device does not model (JTAGmode, UserConnected, ...), always shown
  // A frame refused on reception whose addressee byte names another device
  // is ignored: not counted, not answered, as on a line shared by several
  // devices, where it is taken for someone else's frame.
  bool foreign_frames_ignored = false;
};

class DeviceModel {
 public:
  explicit DeviceModel(DeviceOptions options = {});

  // A frame that passed the receiver's checks (start, CRC, stop). Returns the
  // answer, if any. Frames for another device are ignored.
  std::optional<Bytes> OnFrame(std::span<const uint8_t> frame, Micros now);
  // A frame the receiver refused with `uart_code`; `addressee` is its byte 1
  // or -1 when unknown (junk before a start byte). Answered with the status
  // acknowledgement when addressed to this device.
  std::optional<Bytes> OnReceptionError(uint8_t uart_code, int addressee, Micros now);
  // Finishes timed work due by `now`; returns the answers it releases (the
  // acknowledgement of a copy that ran at a set speed), including those
  // released while a frame was being taken in. Call it before handing over a
  // frame that arrived at `now`, so that answers keep their order.
  std::vector<Bytes> Advance(Micros now);
  // When Advance() has work next, if ever.
  std::optional<Micros> NextDeadline() const;

  // Memory, for preloading and for tests. Addresses wrap within a location.
  uint8_t Peek(uint8_t location, uint16_t address) const;
  Bytes PeekRange(uint8_t location, uint16_t address, size_t n) const;
  void Poke(uint8_t location, uint16_t address, std::span<const uint8_t> bytes);

  // The next `n` reads without validation are answered with the status
  // acknowledgement instead of their data.
  void AnswerReadsWithAck(int n) { reads_as_ack_ += n; }

  bool GroupAllocated(int group) const { return group >= 0 && group < kGroupCount && groups_[group]; }
  // What the device has carried out since it was created (a ResetCPU does not
  // clear these): executions started (each took a group), groups stopped by
  // KillGroup, suspensions, resets. A test sees a frame done twice here.
  struct Done {
    int executions = 0;
    int kills = 0;
    int suspends = 0;
    int resets = 0;
  };
  const Done& done() const { return done_; }
  uint8_t ErrorFlags() const { return error_flags_; }
  uint8_t ErrorCount() const { return error_count_; }
  uint8_t StateFlags(Micros now) const;
  const DeviceOptions& options() const { return options_; }

  // The status acknowledgement as it would go out now (clears nothing).
  Bytes PeekStatus(Micros now) const;

 private:
  struct PendingCopy {
    Micros done_at;
    uint8_t control;
    uint8_t dst_loc;
    uint16_t dst_addr;
    uint8_t step;
    uint32_t units;
    uint8_t src_loc;
    uint16_t src_addr;
    bool ack;
  };

  uint8_t* Cell(uint8_t location, uint16_t address);
  void RecordError(uint8_t code, uint8_t frame_no);
  // The acknowledgement carrying the report; clears the counted errors.
  Bytes TakeStatusAck(uint8_t byte3, Micros now);
  Bytes Answer(uint8_t control, std::span<const uint8_t> echo5, std::span<const uint8_t> data) const;

  std::optional<Bytes> Execute(std::span<const uint8_t> frame, bool broadcast, Micros now);
  void Write(uint8_t control, uint8_t loc, uint16_t addr, uint8_t step, std::span<const uint8_t> data, Micros now);
  void TestDirect(uint8_t control, uint8_t loc, uint16_t addr, uint8_t step, std::span<const uint8_t> data);
  void TestIndirect(const uint8_t* packet10);
  // Queues (or, at no set speed, does) a copy; true when it finished at once.
  bool Copy(const uint8_t* packet10, bool ack, Micros now);
  void FinishCopy(const PendingCopy& c, Micros now);
  void Suspend(uint8_t low, uint16_t high, Micros now);
  // Runs a command group read by `fetch`; stops at end-return, or with
  // BadGroupCommand once `budget` units of work are spent.
  template <typename Fetch>
  void RunGroup(Fetch fetch, size_t limit, Micros now, int64_t& budget);
  int AllocateGroup();
  void Reset(Micros now);
  void CatchUp(Micros now);
  void MarkFlashBusy(bool erase, Micros now);

  DeviceOptions options_;
  std::array<std::unique_ptr<std::array<uint8_t, 65536>>, 256> memory_;
  std::array<bool, kGroupCount> groups_{};
  std::deque<PendingCopy> copies_;
  std::vector<Bytes> released_;

  uint8_t frame_counter_ = 0;
  uint8_t last_command_ = 0;
  uint8_t uart_error_ = 0;
  uint8_t last_frame_ = 0;
  uint8_t error_count_ = 0;
  uint8_t first_frame_ = 0;
  uint8_t error_flags_ = 0;
  uint8_t sticky_state_ = 0;  // LastTestResult, StartupEnd
  Micros suspended_until_ = 0;
  Micros erasing_until_ = 0;
  Micros programming_until_ = 0;
  int reads_as_ack_ = 0;
  Done done_;
};

}  // namespace brevlink::sim
