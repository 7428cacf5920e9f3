// The serial control on a POSIX terminal (termios). One control drives one
// device: the port number is mapped to a path (serial/port_map.h), the device
// is opened non-blocking, in raw mode, with an exclusive advisory lock taken
// without waiting, and the settings text is carried onto termios.
//
// Errors: every failure is a RuntimeError with a number of the 8000 block
// (serial/serial_errors.h, docs/errors.md). errno is read only through
// RaiseSerialErrno.
//
// A device that goes away while open (the far end of a pty closed, an adapter
// pulled: hang-up, I/O error) is released at once: the failing call and every
// later transfer raise 8015 until the port is opened again, and PortOpen
// reads False, so closing it is no error.
//
// Received bytes are moved from the kernel into the control's own buffer
// whenever it looks at the line, so that a wait for N bytes can block in
// poll() until more arrive instead of waking on bytes already there. A look
// is one read(), which empties the kernel's queue; InBufferCount answers from
// the control's own buffer while its last look is less than kFreshUs old, so
// a count taken right after a wait or a take costs no look that would find
// nothing. Waits and takes of more than the buffer holds always look.
//
// Threads: a control is used on one thread; it takes no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_control.h"
#include "serial/serial_errors.h"

namespace brevlink {

// What the control asked of the kernel, counted for the benchmark's system
// calls per frame: every call of the transfer paths.
struct SerialCalls {
  uint64_t reads = 0;        // reads that brought bytes
  uint64_t empty_reads = 0;  // reads that found nothing
  uint64_t writes = 0;
  uint64_t polls = 0;   // waits in poll(), for input or for room to write
  uint64_t naps = 0;    // sleeps while the rest of an answer is on the line
  uint64_t ioctls = 0;  // output queue counts, modem lines, termios
  uint64_t Total() const { return reads + empty_reads + writes + polls + naps + ioctls; }
};

class TermiosSerialControl : public SerialControl {
 public:
  // How long a look at the kernel's receive queue stands for the count.
  static constexpr int64_t kFreshUs = 100;

  // Initial state: CommPort 0 (none chosen, so ComOpen takes the stored
  // port), Settings "9600,n,8,1", DTREnable True, closed.
  TermiosSerialControl() = default;
  // Closes the device without draining or storing anything.
  ~TermiosSerialControl() override;
  TermiosSerialControl(const TermiosSerialControl&) = delete;
  TermiosSerialControl& operator=(const TermiosSerialControl&) = delete;

  int16_t CommPort() const override { return port_; }
  // 0 or less: 8002. While open: 8005.
  void CommPort(int16_t port) override;
  std::string Settings() const override { return settings_; }
  // A text termios cannot express: 8020, nothing changes. While open, the
  // driver takes it at once.
  void Settings(const std::string& text) override;
  bool PortOpen() const override { return fd_ >= 0; }
  // True: 8002 no such device or no terminal, 8005 held elsewhere (or
  // already open here), 8010 access denied. False on a closed port: nothing.
  void PortOpen(bool open) override;
  // 0 (text) or 1 (binary); both hand out bytes. Anything else: 8021.
  void InputMode(int32_t mode) override;
  int16_t InputLen() const override { return input_len_; }
  // Negative: 8021.
  void InputLen(int16_t n) override;
  TB Input() override;
  // Hands every byte to the kernel, waiting in poll() while its queue is full;
  // a wait for room longer than twice the remaining bytes' line time plus one
  // second fails with 8012 (bytes already taken stay queued).
  void Output(const TB& bytes) override;
  // Bytes received and not yet taken, at most 32767.
  int16_t InBufferCount() override;
  // The kernel's queue of bytes not yet sent, at most 32767.
  int16_t OutBufferCount() override;
  bool DTREnable() const override { return dtr_; }
  // Drives DTR while open (and at the next open); a terminal without modem
  // lines (a pty) ignores it.
  void DTREnable(bool on) override;
  // Drives RTS while open; a pty ignores it too.
  void RTSEnable(bool on) override;
  bool WaitInput(int32_t count, int64_t ms) override;
  bool WaitOutputDrained(int64_t ms) override;

  const SerialCalls& Calls() const { return calls_; }

 private:
  // Fails with 8015 after a loss, 8018 when closed; otherwise the descriptor.
  int Fd() const;
  // Moves what the kernel holds into rx_; notices a vanished device.
  void Pull();
  // WaitInput's waiting, for `want` bytes in rx_ in all.
  bool WaitFor(size_t want, int64_t ms);
  // Whether the last look emptied the kernel's queue less than kFreshUs ago.
  bool Fresh() const;
  void ApplyDtr();
  // Releases the device after it vanished and raises 8015.
  [[noreturn]] void Lose(std::string_view what);
  // Lose() for the errors that mean the device went away, else the mapping.
  [[noreturn]] void Fail(int err, std::string_view what, SerialStep step = SerialStep::Transfer);
  void Release();
  // Milliseconds (microseconds) that `bytes` characters of 10 bits need at
  // the current rate.
  int64_t LineMs(int64_t bytes) const;
  int64_t LineUs(int64_t bytes) const;
  // Whether the bytes just taken in (`bytes` of them, the first of an
  // answer) arrived no later than the line could carry them after the last
  // arrival before, at `since_us`, give or take a few characters.
  bool BackToBack(int64_t since_us, size_t bytes) const;
  static constexpr int64_t kBackToBackChars = 4;
  static constexpr int64_t kBackToBackSlackUs = 200;

  int fd_ = -1;
  bool lost_ = false;
  int16_t port_ = 0;
  std::string settings_ = "9600,n,8,1";
  int32_t rate_ = 9600;
  int32_t input_mode_ = 0;
  int16_t input_len_ = 0;
  bool dtr_ = true;
  std::vector<uint8_t> rx_;
  // When a look last found the kernel's queue empty (monotonic microseconds),
  // kNever when the kernel may hold bytes the control has not seen.
  static constexpr int64_t kNever = INT64_MIN;
  int64_t emptied_us_ = kNever;
  // When a look last brought bytes: the latest any byte taken in arrived.
  int64_t arrived_us_ = kNever;
  // Whether the last answer waited for began as soon as the line could
  // carry it after the bytes before it (see WaitInput).
  bool back_to_back_ = false;
  SerialCalls calls_;
};

}  // namespace brevlink
