#include "serial/win32_serial_control.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "serial/drain_wait.h"
#include "serial/input_buffer.h"
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "serial/win32_serial_errors.h"
#include "serial/win32_text.h"
#include "shell/deadline.h"

namespace brevlink {

namespace {

// What the control keeps from the driver at most, as on POSIX.
constexpr size_t kMaxBuffered = size_t{1} << 20;
// The driver's own queues, asked for at open; a driver may keep its own.
constexpr DWORD kDriverQueue = 65536;

int16_t Clamp16(size_t n) { return static_cast<int16_t>(std::min<size_t>(n, 32767)); }

// Real time in µs for how fresh a wait's count is: it follows the driver,
// not the platform's clock (which a test may fake).
int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

BYTE ParityOf(char parity) {
  switch (parity) {
    case 'e':
      return EVENPARITY;
    case 'o':
      return ODDPARITY;
    case 'm':
      return MARKPARITY;
    case 's':
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

// Closes a handle unless released, for the failure paths of opening.
class HandleGuard {
 public:
  HandleGuard(Win32CommApi& api, HANDLE h) : api_(api), h_(h) {}
  ~HandleGuard() {
    if (h_ != INVALID_HANDLE_VALUE) api_.Close(h_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  Win32CommApi& api_;
  HANDLE h_;
};

}  // namespace

Win32SerialControl::~Win32SerialControl() { Release(); }

std::string Win32SerialControl::DeviceName(const std::string& mapped) {
  if (mapped.rfind("\\\\", 0) == 0) return mapped;
  return "\\\\.\\" + mapped;
}

void Win32SerialControl::Release() {
  if (h_ != INVALID_HANDLE_VALUE) api_.Close(h_);
  h_ = INVALID_HANDLE_VALUE;
  rx_.clear();
  waited_us_ = INT64_MIN;
}

void Win32SerialControl::Fail(DWORD code, const char* what, SerialStep step) {
  if (SerialNumberFromWin32Error(code, step) == kErrSerialDeviceLost) {
    Release();
    lost_ = true;
  }
  RaiseSerialWin32(code, step, Name(), what);
}

HANDLE Win32SerialControl::Handle() const {
  if (h_ != INVALID_HANDLE_VALUE) return h_;
  if (lost_) Raise(kErrSerialDeviceLost, Name() + ": device vanished");
  Raise(kErrSerialPortNotOpen, "port not open");
}

void Win32SerialControl::CommPort(int16_t port) {
  if (PortOpen()) Raise(kErrSerialPortOpen, "port already open");
  if (port <= 0) Raise(kErrSerialInvalidPort, "invalid port number " + std::to_string(port));
  port_ = port;
}

void Win32SerialControl::Configure(HANDLE h, const LineSettings& line, SerialStep step) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!api_.GetState(h, &dcb)) Fail(api_.LastError(), "GetCommState", step);
  dcb.BaudRate = static_cast<DWORD>(line.rate);
  dcb.ByteSize = static_cast<BYTE>(line.data_bits);
  dcb.Parity = ParityOf(line.parity);
  dcb.fParity = line.parity != 'n';
  dcb.StopBits = line.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  // Raw bytes both ways, no handshaking, and an error on the line does not
  // stop reads until someone clears it: the POSIX control's raw mode.
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  if (!api_.SetState(h, &dcb)) Fail(api_.LastError(), "SetCommState", SerialStep::Configure);
}

void Win32SerialControl::SetTimeouts(DWORD read_interval, DWORD read_multiplier, DWORD read_constant) {
  COMMTIMEOUTS t = timeouts_;
  t.ReadIntervalTimeout = read_interval;
  t.ReadTotalTimeoutMultiplier = read_multiplier;
  t.ReadTotalTimeoutConstant = read_constant;
  // Writing may take the bytes' line time twice over plus a second.
  t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(std::max<int64_t>(1, (20000 + rate_ - 1) / std::max(rate_, 1)));
  t.WriteTotalTimeoutConstant = 1000;
  if (t.ReadIntervalTimeout == timeouts_.ReadIntervalTimeout &&
      t.ReadTotalTimeoutMultiplier == timeouts_.ReadTotalTimeoutMultiplier &&
      t.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant &&
      t.WriteTotalTimeoutMultiplier == timeouts_.WriteTotalTimeoutMultiplier &&
      t.WriteTotalTimeoutConstant == timeouts_.WriteTotalTimeoutConstant)
    return;
  if (!api_.SetTimeouts(Handle(), &t)) Fail(api_.LastError(), "SetCommTimeouts", SerialStep::Configure);
  timeouts_ = t;
}

void Win32SerialControl::Settings(const std::string& text) {
  const LineSettings line = LineSettings::Parse(text);
  if (PortOpen()) {
    Configure(h_, line, SerialStep::Configure);
    settings_ = text;
    rate_ = line.rate;
    SetTimeouts(timeouts_.ReadIntervalTimeout, timeouts_.ReadTotalTimeoutMultiplier,
                timeouts_.ReadTotalTimeoutConstant);
    return;
  }
  settings_ = text;
  rate_ = line.rate;
}

void Win32SerialControl::PortOpen(bool open) {
  if (!open) {
    Release();
    lost_ = false;
    return;
  }
  if (PortOpen()) Raise(kErrSerialPortOpen, "port already open");
  const LineSettings line = LineSettings::Parse(settings_);
  name_ = PortPath(port_);
  const std::string device = DeviceName(name_);
  const HANDLE h = api_.Open(WideFromUtf8(device));
  if (h == INVALID_HANDLE_VALUE) RaiseSerialWin32(api_.LastError(), SerialStep::Open, name_, "CreateFile");
  HandleGuard guard(api_, h);
  (void)api_.SetQueues(h, kDriverQueue, kDriverQueue);  // a wish; drivers may keep their own
  // A file or device that is no serial port has no DCB.
  DCB probe{};
  probe.DCBlength = sizeof probe;
  if (!api_.GetState(h, &probe)) Raise(kErrSerialInvalidPort, name_ + " is no serial port");
  Configure(h, line, SerialStep::Configure);
  h_ = guard.release();
  lost_ = false;
  rx_.clear();
  waited_us_ = INT64_MIN;
  timeouts_ = COMMTIMEOUTS{};
  timeouts_.ReadIntervalTimeout = 1;  // differs from every setting below: the first one is made
  try {
    SetTimeouts(MAXDWORD, 0, 0);
    ApplyDtr();
  } catch (...) {
    Release();
    throw;
  }
}

void Win32SerialControl::InputMode(int32_t mode) { CheckInputMode(mode); }

void Win32SerialControl::InputLen(int16_t n) {
  CheckInputLen(n);
  input_len_ = n;
}

void Win32SerialControl::Pull() {
  const HANDLE h = Handle();
  // Interval MAXDWORD with no totals: a read returns at once with what the
  // driver holds.
  SetTimeouts(MAXDWORD, 0, 0);
  uint8_t buf[4096];
  waited_us_ = INT64_MIN;
  while (rx_.size() < kMaxBuffered) {
    const DWORD ask = static_cast<DWORD>(std::min(sizeof buf, kMaxBuffered - rx_.size()));
    DWORD got = 0;
    if (!api_.Read(h, buf, ask, &got)) Fail(api_.LastError(), "ReadFile");
    rx_.insert(rx_.end(), buf, buf + got);
    if (got < ask) return;
  }
}

TB Win32SerialControl::Input() {
  if (InputWantsMore(rx_, input_len_)) Pull();
  return TakeInput(rx_, input_len_);
}

void Win32SerialControl::Output(const TB& bytes) {
  const HANDLE h = Handle();
  const auto total = static_cast<DWORD>(bytes.Count());  // 9 for an array without bounds
  DWORD put = 0;
  if (!api_.Write(h, bytes.data(), total, &put)) Fail(api_.LastError(), "WriteFile");
  if (put < total) Raise(kErrOutputStalled, Name() + ": output stalled");
}

int16_t Win32SerialControl::InBufferCount() {
  const HANDLE h = Handle();
  // Right after a wait, its bytes stand; what came in behind them is the
  // next answer's start and counts from the next look on.
  if (waited_us_ != INT64_MIN && NowUs() - waited_us_ < kFreshUs) return Clamp16(rx_.size());
  DWORD errors = 0;
  COMSTAT stat{};
  if (!api_.ClearError(h, &errors, &stat)) Fail(api_.LastError(), "ClearCommError");
  return Clamp16(rx_.size() + stat.cbInQue);
}

int16_t Win32SerialControl::OutBufferCount() {
  const HANDLE h = Handle();
  DWORD errors = 0;
  COMSTAT stat{};
  if (!api_.ClearError(h, &errors, &stat)) Fail(api_.LastError(), "ClearCommError");
  return Clamp16(stat.cbOutQue);
}

void Win32SerialControl::ApplyDtr() {
  if (api_.Escape(h_, dtr_ ? SETDTR : CLRDTR)) return;
  const DWORD code = api_.LastError();
  // No modem lines (a pty behind Wine's COM port): as on a POSIX pty.
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) return;
  Fail(code, dtr_ ? "EscapeCommFunction(SETDTR)" : "EscapeCommFunction(CLRDTR)");
}

void Win32SerialControl::DTREnable(bool on) {
  dtr_ = on;
  if (PortOpen()) ApplyDtr();
}

bool Win32SerialControl::WaitInput(int32_t count, int64_t ms) {
  const auto want = static_cast<size_t>(std::max(count, 0));
  if (rx_.size() >= want) return true;
  const HANDLE h = Handle();
  const Deadline due(ms);
  std::vector<uint8_t> buf;
  for (;;) {
    const size_t missing = std::min(want, kMaxBuffered) - std::min(rx_.size(), std::min(want, kMaxBuffered));
    if (missing == 0) break;
    const int64_t left = due.Left();
    if (left == 0) {
      Pull();  // the last word on the count before the time is up
      return rx_.size() >= want;
    }
    // A read of exactly the missing bytes with a total time-out: the driver
    // completes it when the last of them arrives, so the thread wakes once.
    SetTimeouts(0, 0, static_cast<DWORD>(std::min<int64_t>(left, MAXDWORD - 1)));
    buf.resize(missing);
    DWORD got = 0;
    if (!api_.Read(h, buf.data(), static_cast<DWORD>(missing), &got)) Fail(api_.LastError(), "ReadFile");
    rx_.insert(rx_.end(), buf.begin(), buf.begin() + got);
  }
  waited_us_ = NowUs();
  return rx_.size() >= want;
}

bool Win32SerialControl::WaitOutputDrained(int64_t ms) {
  // tcdrain() and FlushFileBuffers cannot time out, and no wake-up comes
  // when the queue empties.
  return WaitQueueDrained([this] { return int32_t{OutBufferCount()}; }, rate_, ms);
}

void Win32SerialControl::PurgeInput() {
  const HANDLE h = Handle();
  rx_.clear();
  waited_us_ = INT64_MIN;
  if (!api_.Purge(h, PURGE_RXCLEAR)) Fail(api_.LastError(), "PurgeComm");
}

}  // namespace brevlink
