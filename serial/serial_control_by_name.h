// The serial control a ComPort gets: which kind drives the line is decided
// when the port opens, by the name its number maps to (serial/port_map.h).
// "rfc2217://" and "socket://" names go to the network control, everything
// else to the termios one. Between opens it keeps the state a port carries
// (number, settings, InputMode, InputLen, DTR) and hands it to the control
// it picks, so the choice shows nowhere above it.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_control.h"

namespace brevlink {

class SerialControlByName : public SerialControl {
 public:
  SerialControlByName();

  // The control in use: the last one opened, the termios one before that.
  SerialControl& Active() const { return *active_; }
  bool IsNetwork() const { return network_; }
  // Why the last open failed, in words ("connection to h:4001 refused"); the
  // host only sees the number, the tool shows this. Empty after a success.
  const std::string& LastOpenFailure() const { return last_open_failure_; }

  int16_t CommPort() const override { return active_->CommPort(); }
  void CommPort(int16_t port) override { active_->CommPort(port); }
  std::string Settings() const override { return active_->Settings(); }
  void Settings(const std::string& text) override { active_->Settings(text); }
  bool PortOpen() const override { return active_->PortOpen(); }
  // Opening picks the control first; the others pass through.
  void PortOpen(bool open) override;
  void InputMode(int32_t mode) override;
  int16_t InputLen() const override { return active_->InputLen(); }
  void InputLen(int16_t n) override { active_->InputLen(n); }
  TB Input() override { return active_->Input(); }
  void Output(const TB& bytes) override { active_->Output(bytes); }
  int16_t InBufferCount() override { return active_->InBufferCount(); }
  int16_t OutBufferCount() override { return active_->OutBufferCount(); }
  bool DTREnable() const override { return active_->DTREnable(); }
  void DTREnable(bool on) override { active_->DTREnable(on); }
  void RTSEnable(bool on) override { active_->RTSEnable(on); }
  bool WaitInput(int32_t count, int64_t ms) override { return active_->WaitInput(count, ms); }
  bool WaitOutputDrained(int64_t ms) override { return active_->WaitOutputDrained(ms); }
  void PurgeInput() override { active_->PurgeInput(); }

 private:
  void Open();

  std::unique_ptr<SerialControl> active_;
  bool network_ = false;
  int32_t input_mode_ = 0;
  std::string last_open_failure_;
};

}  // namespace brevlink
