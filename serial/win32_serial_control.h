// The serial control on Windows: port n is the device "\\.\COMn" (or the
// name the port map gives it), opened with CreateFile for this handle alone,
// so that a port another program holds is "already open". The settings text
// goes into the port's DCB; reads wait in the kernel through COMMTIMEOUTS
// (a read of the missing bytes with a total time-out), the counts come from
// ClearCommError, the input flush is PurgeComm and DTR is
// EscapeCommFunction. Windows error codes become the 8000-block numbers
// through serial/win32_serial_errors.h.
//
// A device that goes away while open is released at once, as on POSIX: the
// failing call and every later transfer raise 8015 until the port is opened
// again, and PortOpen reads False.
//
// Threads: a control is used on one thread; it takes no locks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_control.h"
#include "serial/serial_errors.h"
#include "serial/win32_comm_api.h"

namespace brevlink {

struct LineSettings;

class Win32SerialControl : public SerialControl {
 public:
  // How long the bytes a wait read stand for the count (see InBufferCount).
  static constexpr int64_t kFreshUs = 100;

  // Initial state as on POSIX: CommPort 0, "9600,n,8,1", DTREnable True, closed.
  explicit Win32SerialControl(Win32CommApi& api = SystemCommApi()) : api_(api) {}
  ~Win32SerialControl() override;
  Win32SerialControl(const Win32SerialControl&) = delete;
  Win32SerialControl& operator=(const Win32SerialControl&) = delete;

  // "\\.\COM7" for "COM7"; a name that already starts with "\\" is kept.
  static std::string DeviceName(const std::string& mapped);

  int16_t CommPort() const override { return port_; }
  void CommPort(int16_t port) override;
  std::string Settings() const override { return settings_; }
  void Settings(const std::string& text) override;
  bool PortOpen() const override { return h_ != INVALID_HANDLE_VALUE; }
  void PortOpen(bool open) override;
  void InputMode(int32_t mode) override;
  int16_t InputLen() const override { return input_len_; }
  void InputLen(int16_t n) override;
  TB Input() override;
  // Hands the bytes to the driver; one that takes them no faster than twice
  // their line time plus a second fails with 8012.
  void Output(const TB& bytes) override;
  int16_t InBufferCount() override;
  int16_t OutBufferCount() override;
  bool DTREnable() const override { return dtr_; }
  // A port without modem lines (Wine's on a pty) refuses DTR; that is no error.
  void DTREnable(bool on) override;
  bool WaitInput(int32_t count, int64_t ms) override;
  bool WaitOutputDrained(int64_t ms) override;
  void PurgeInput() override;

 private:
  HANDLE Handle() const;
  // The port's name in messages: what its number maps to ("COM7").
  const std::string& Name() const { return name_; }
  [[noreturn]] void Fail(DWORD code, const char* what, SerialStep step = SerialStep::Transfer);
  void Release();
  void Configure(HANDLE h, const LineSettings& line, SerialStep step);
  void SetTimeouts(DWORD read_interval, DWORD read_multiplier, DWORD read_constant);
  // Reads what the driver holds now.
  void Pull();
  void ApplyDtr();

  Win32CommApi& api_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  bool lost_ = false;
  int16_t port_ = 0;
  std::string name_;
  std::string settings_ = "9600,n,8,1";
  int32_t rate_ = 9600;
  int16_t input_len_ = 0;
  bool dtr_ = true;
  std::vector<uint8_t> rx_;
  COMMTIMEOUTS timeouts_{};
  // When a wait last read the bytes it asked for (monotonic microseconds);
  // the driver may hold the next answer's start, which counts from the next
  // look on, as with the POSIX control.
  int64_t waited_us_ = INT64_MIN;
};

}  // namespace brevlink
