#include "serial/com_port.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "serial/serial_errors.h"
#include "serial/settings_store.h"
#include "shell/checked_math.h"
#include "shell/globals.h"
#include "shell/platform.h"

namespace brevlink {

namespace {
constexpr const char* kOpenSettings = "115200,n,8,1";

// The number before the first comma of a settings text. The protocol asks
// for it around every frame, so a field of plain digits (what every control
// holds) is read here directly; anything else takes the general conversion,
// with its rounding and its errors.
int32_t RateField(const std::string& s) {
  constexpr size_t kExactDigits = 9;  // always within 32 bits
  int32_t rate = 0;
  size_t i = 0;
  for (; i < s.size() && i < kExactDigits && s[i] >= '0' && s[i] <= '9'; ++i) rate = rate * 10 + (s[i] - '0');
  if (i > 0 && (i == s.size() || s[i] == ',')) return rate;
  return Variant(s.substr(0, s.find(','))).ToInt32();
}

// Runs `body`; a RuntimeError becomes SetError(number, "").
template <typename F>
int32_t Trapped(ComPort& port, F&& body) {
  try {
    return body();
  } catch (const RuntimeError& e) {
    return port.SetError(e.number(), "");
  }
}
}  // namespace

ComPort::ComPort() { EnsureStarted(); }

void ComPort::Init() {
  form_ = std::make_unique<DesignForm>();
  const std::string c = form_->Counter();
  control_name_ = "ComNew" + c;
  ObjectRef control = form_->AddControl(kSerialControlName, control_name_);
  control_ = std::dynamic_pointer_cast<SerialControl>(control);
  if (!control_) Raise(kErrTypeMismatch);
  control_->InputMode(1);
  form_->SetCounter(std::to_string(std::stoi(c) + 1));
}

ComPort::~ComPort() { Destroy(); }

void ComPort::Destroy() {
  owner_.reset();
  if (form_) {
    control_.reset();
    form_->RemoveControl(control_name_);
    form_->Unload();
    form_.reset();
  }
}

SerialControl& ComPort::Ctl() const {
  if (!control_) Raise(kErrObjectNotSet);
  return *control_;
}

bool ComPort::IsFullDuplex() { return true; }
bool ComPort::IsVolatileLink() { return false; }

void ComPort::ClearInput() {
  auto& c = Ctl();
  c.PurgeInput();
  c.InputLen(0);
  do {
    (void)c.Input();
  } while (c.InBufferCount() > 0);
}

void ComPort::WaitOutputEmpty() {
  auto& c = Ctl();
  const int32_t n = c.OutBufferCount();
  if (n <= 0) return;
  WaitMinForNChar(n);
  // Bounded: twice the queued bytes' line time plus one second. A line that
  // does not drain by then has stalled (flow control, vanished device).
  const int32_t rate = std::max<int32_t>(BaudRate(), 1);
  const int64_t limit = 2 * (int64_t{n} * 10000 / rate) + 1000;
  if (!c.WaitOutputDrained(limit)) Raise(kErrOutputStalled);
}

void ComPort::WaitMinForNChar(int32_t NChar) {
  const int32_t b = BaudRate();
  const int32_t product = checked::Mul(NChar, 10000);
  if (b == 0) Raise(kErrDivisionByZero);
  const double t = static_cast<double>(product) / b - 1.0;
  if (t >= 1.0) CurrentPlatform().SleepMs(static_cast<int64_t>(std::nearbyint(t)));
}

int32_t ComPort::ComOpen() {
  int step = 1;
  try {
    (void)ComClose();
    step = 2;
    auto& c = Ctl();
    c.Settings(kOpenSettings);
    step = 3;
    if (c.CommPort() == 0) {
      auto stored = SettingsStore::Get(kUserSection, kKeyCommunicationPort);
      c.CommPort(stored ? Variant(*stored).ToInt16() : int16_t{-1});
    }
    step = 4;
    c.PortOpen(true);
    step = 5;
    ClearInput();
    return 0;
  } catch (const RuntimeError& e) {
    return SetError(step == 4 ? kErrCannotOpen : e.number(), "");
  }
}

int32_t ComPort::ComClose() {
  return Trapped(*this, [&]() -> int32_t {
    auto& c = Ctl();
    if (!c.PortOpen()) return 0;
    try {
      ClearInput();
      WaitOutputEmpty();
      if (bModemConnected) {
        for (const char* ch : {"+", "+", "+", "A", "T", "H", "\r"}) c.Output(ZrpString().Str2TB(ch));
        c.DTREnable(false);
      } else {
        SettingsStore::Put(kUserSection, kKeyComPortSettings, c.Settings());
        SettingsStore::Put(kUserSection, kKeyCommunicationPort, std::to_string(c.CommPort()));
      }
    } catch (const RuntimeError&) {
      // The failure is still reported, but the device is released: a port
      // that cannot be closed would hold its lock (and block every later
      // open) until the object goes.
      try {
        c.PortOpen(false);
      } catch (const RuntimeError&) {
      }
      throw;
    }
    c.PortOpen(false);
    return 0;
  });
}

int32_t ComPort::ComEnvoi(TB& tb, bool Flush) {
  return Trapped(*this, [&]() -> int32_t {
    if (Flush) ClearInput();
    Ctl().Output(tb);
    if (Flush) WaitOutputEmpty();
    return 0;
  });
}

int32_t ComPort::InBufferCount() { return Ctl().InBufferCount(); }

TB ComPort::GetInput(int32_t Size) {
  auto& c = Ctl();
  c.InputLen(checked::ToInt16(Size));
  return c.Input();
}

bool ComPort::WaitForInput(int32_t count, int64_t ms) { return Ctl().WaitInput(count, ms); }

void ComPort::BaudRate(int32_t value) {
  try {
    auto& c = Ctl();
    const std::string old = c.Settings();
    const auto comma = old.find(',');
    const std::string next = std::to_string(value) + (comma == std::string::npos ? "" : old.substr(comma));
    try {
      c.Settings(next);
    } catch (const RuntimeError&) {
      c.Settings(old);
    }
  } catch (const RuntimeError&) {
    // the let fails silently
  }
}

int32_t ComPort::BaudRate() { return RateField(Ctl().Settings()); }

void ComPort::LetComPort(int16_t value) {
  try {
    CurrentPlatform().SleepMs(100);
    (void)ComClose();
    auto& c = Ctl();
    c.CommPort(value);
    c.PortOpen(true);
    CurrentPlatform().SleepMs(100);
  } catch (const RuntimeError&) {
    // the port stays closed; nothing is reported
  }
}

int16_t ComPort::GetComPort() {
  auto& c = Ctl();
  return c.PortOpen() ? c.CommPort() : int16_t{0};
}

std::string ComPort::Settings() { return Ctl().Settings(); }

int32_t ComPort::TestCom(int16_t ComNo) {
  try {
    (void)ComClose();
    auto& c = Ctl();
    c.CommPort(ComNo);
    c.PortOpen(true);
    return 0;
  } catch (const RuntimeError& e) {
    return static_cast<int32_t>(static_cast<uint32_t>(e.number()) & 0xFFFFE0BFu);
  }
}

}  // namespace brevlink
