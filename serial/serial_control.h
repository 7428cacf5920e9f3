// The serial control: one serial port, used through the members of the
// communications control it stands for. Created by registered name
// ("MSCommLib.MSComm") as a control on a ComPort's hidden form. Failures are
// RuntimeErrors with the control's numbers (8000-8063, see docs/errors.md).
#pragma once

#include <cstdint>
#include <string>

#include "shell/dispatch.h"

namespace brevlink {

inline constexpr const char* kSerialControlName = "MSCommLib.MSComm";

class SerialControl : public Dispatch {
 public:
  virtual int16_t CommPort() const = 0;
  virtual void CommPort(int16_t port) = 0;
  virtual std::string Settings() const = 0;
  virtual void Settings(const std::string& text) = 0;
  virtual bool PortOpen() const = 0;
  virtual void PortOpen(bool open) = 0;
  virtual void InputMode(int32_t mode) = 0;
  virtual int16_t InputLen() const = 0;
  virtual void InputLen(int16_t n) = 0;
  // Takes InputLen bytes (0: all waiting); fewer waiting than InputLen: nothing.
  virtual TB Input() = 0;
  virtual void Output(const TB& bytes) = 0;
  virtual int16_t InBufferCount() = 0;
  virtual int16_t OutBufferCount() = 0;
  virtual bool DTREnable() const = 0;
  virtual void DTREnable(bool on) = 0;
  // The RTS line, for a sequence that puts a device into a state (a reset
  // into its loader); a port without the line ignores it.
  virtual void RTSEnable(bool on) { (void)on; }

  // Platform additions, so that waits block in the kernel instead of polling:
  // block until at least `count` bytes are waiting or `ms` have passed; true
  // when they are waiting.
  virtual bool WaitInput(int32_t count, int64_t ms) = 0;
  // Block until the output queue is empty or `ms` have passed; true when empty.
  virtual bool WaitOutputDrained(int64_t ms) = 0;
  // The input flush: also discard what the far end still holds for us, where
  // the line has one that buffers (a network server). Nothing on a local port.
  virtual void PurgeInput() {}
};

}  // namespace brevlink
