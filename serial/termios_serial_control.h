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
// poll() until more arrive instead of waking on bytes already there.
//
// Threads: a control is used on one thread; it takes no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_control.h"
#include "serial/serial_errors.h"

namespace brevlink {

class TermiosSerialControl : public SerialControl {
 public:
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
  bool WaitInput(int32_t count, int64_t ms) override;
  bool WaitOutputDrained(int64_t ms) override;

 private:
  // Fails with 8015 after a loss, 8018 when closed; otherwise the descriptor.
  int Fd() const;
  // Moves what the kernel holds into rx_; notices a vanished device.
  void Pull();
  void ApplyDtr();
  // Releases the device after it vanished and raises 8015.
  [[noreturn]] void Lose(std::string_view what);
  // Lose() for the errors that mean the device went away, else the mapping.
  [[noreturn]] void Fail(int err, std::string_view what, SerialStep step = SerialStep::Transfer);
  void Release();
  // Milliseconds that `bytes` characters of 10 bits need at the current rate.
  int64_t LineMs(int64_t bytes) const;

  int fd_ = -1;
  bool lost_ = false;
  int16_t port_ = 0;
  std::string settings_ = "9600,n,8,1";
  int32_t rate_ = 9600;
  int32_t input_mode_ = 0;
  int16_t input_len_ = 0;
  bool dtr_ = true;
  std::vector<uint8_t> rx_;
};

}  // namespace brevlink
