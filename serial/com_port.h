// ComPort: the serial link under a protocol object. It moves raw bytes,
// remembers the last port and settings in the per-user settings store, tests
// ports and hangs up a modem connection on close.
//
// The operations the protocol layers use are virtual so that a link double
// (a half-duplex link, a scripted port) can stand in for the real one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/owned_object.h"
#include "serial/serial_control.h"
#include "shell/design_form.h"

namespace brevlink {

class ComPort : public OwnedObject {
 public:
  // Creation: a private Design form with one serial control "ComNew<counter>".
  static std::shared_ptr<ComPort> Create() { return CreateAs<ComPort>(); }
  // The same creation for a link double derived from ComPort.
  template <typename T>
  static std::shared_ptr<T> CreateAs() {
    auto port = std::make_shared<T>();
    port->Init();
    return port;
  }
  ComPort();
  ~ComPort() override;

  bool bConnectionCancelled = false;
  bool bModemConnected = false;

  virtual void Destroy();
  // SetError: inherited from OwnedObject, with this port as the source.
  virtual bool IsFullDuplex();
  virtual bool IsVolatileLink();
  virtual int32_t ComOpen();
  virtual int32_t ComClose();
  virtual int32_t ComEnvoi(TB& tb, bool Flush = true);
  virtual int32_t InBufferCount();
  virtual TB GetInput(int32_t Size = 0);
  virtual void WaitMinForNChar(int32_t NChar);
  virtual void BaudRate(int32_t value);
  virtual int32_t BaudRate();
  // The `ComPort` property (a member cannot carry its class's name in C++).
  virtual void LetComPort(int16_t value);
  virtual int16_t GetComPort();
  virtual std::string Settings();
  virtual int32_t TestCom(int16_t ComNo);

  // Platform addition for the waits of the protocol layers: blocks until at
  // least `count` bytes are waiting or `ms` have passed (never spins); true
  // when they are waiting.
  virtual bool WaitForInput(int32_t count, int64_t ms);

  // The control, for tests and diagnostics; null after Destroy.
  std::shared_ptr<SerialControl> Control() const { return control_; }
  // The hidden form that holds the control, for tests; null after Destroy.
  const DesignForm* Design() const { return form_.get(); }

 protected:
  void Init();
  void WaitOutputEmpty();
  void ClearInput();
  SerialControl& Ctl() const;  // fails with 91 after Destroy

  std::unique_ptr<DesignForm> form_;
  std::shared_ptr<SerialControl> control_;
  std::string control_name_;
};

// Registers the real serial control under kSerialControlName.
void RegisterSerialControl();

}  // namespace brevlink
