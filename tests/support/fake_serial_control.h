// An in-memory serial control for tests that must observe the control's calls
// (the separate hang-up writes, DTREnable) or need a port without a device.
// It records every Output and lets a test queue received bytes.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "serial/serial_control.h"

namespace brevlink::test {

class FakeSerialControl : public SerialControl {
 public:
  int16_t CommPort() const override { return port_; }
  void CommPort(int16_t port) override { port_ = port; }
  std::string Settings() const override { return settings_; }
  void Settings(const std::string& text) override { settings_ = text; }
  bool PortOpen() const override { return open_; }
  void PortOpen(bool open) override;
  void InputMode(int32_t mode) override { input_mode_ = mode; }
  int16_t InputLen() const override { return input_len_; }
  void InputLen(int16_t n) override { input_len_ = n; }
  TB Input() override;
  void Output(const TB& bytes) override;
  int16_t InBufferCount() override { return static_cast<int16_t>(rx_.size()); }
  int16_t OutBufferCount() override { return 0; }
  bool DTREnable() const override { return dtr_; }
  void DTREnable(bool on) override {
    dtr_ = on;
    dtr_calls.push_back(on);
  }
  bool WaitInput(int32_t count, int64_t ms) override;
  bool WaitOutputDrained(int64_t) override { return true; }

  void Receive(const std::vector<uint8_t>& bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }

  std::vector<TB> outputs;  // every Output call, in order
  std::vector<bool> dtr_calls;
  int32_t input_mode_ = 0;
  int open_calls = 0;
  bool fail_open = false;  // PortOpen(true) fails with open_error
  int32_t open_error = 8002;

 private:
  int16_t port_ = 1;
  std::string settings_ = "9600,n,8,1";
  bool open_ = false;
  int16_t input_len_ = 0;
  bool dtr_ = false;
  std::deque<uint8_t> rx_;
};

}  // namespace brevlink::test
