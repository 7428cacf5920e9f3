// One link to one device, the everyday way in for a host: a protocol object
// with its own error object, opened by port number, device path or URL, the
// device's commands as plain calls that throw ComponentFailure (with a hint
// from the link's context), the resilient block transfers, and the port
// closed (and, for a port number, stored as the last used) at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "link/control_sequence.h"
#include "link/failure.h"
#include "link/host_errors.h"
#include "link/status_report.h"
#include "link/tracing_com_port.h"
#include "link/transfer_end.h"
#include "protocol/protocole.h"
#include "transfer/resilient_transfer.h"

namespace brevlink {

// The port number that serves a link opened by path: the path is mapped to
// it through the environment for this process only.
inline constexpr int16_t kPathPortNumber = 99;

struct LinkOptions {
  // At most one of the two; with neither, the last port used (the
  // component's stored "Communication Port").
  std::optional<int64_t> port;      // a port number, through the port mapping
  std::optional<std::string> path;  // a device path, or a URL (rfc2217://host:port, socket://host:port)
  // How messages name a link opened by path ("the built-in simulator
  // (/dev/pts/3)"); empty: the path itself.
  std::string label;
  int64_t baud = 115200;
  uint8_t equipment = 0;  // the device number addressed
  bool late = true;       // answers may be checked late (faster bulk transfers)
  TraceHandler trace;     // every frame, when set (TraceTo(stderr) prints them)
  // A frame sent again: its bytes, and whether any answer came in between.
  std::function<void(const TB& frame, bool answered)> on_resend;
  // Once it says so, no further frame is sent: the operation fails with 18.
  std::function<bool()> stop;
  // How long the open waits for a port that is not there yet (an adapter
  // being plugged in, a server starting), and a transfer for a port that went
  // away to come back; 0: neither waits.
  int64_t wait_ms = 0;
  // Told once when a wait begins, with what it waits for.
  std::function<void(const std::string&)> on_wait;
  // Control-line steps run once the port is open (and again after the port
  // came back), and before it is closed.
  ControlSequence before;
  ControlSequence after;
};

// Reads the settings file in use; one that cannot be used throws
// ComponentFailure naming it, the line and why.
void CheckSettingsFile();

// The port does not take the line rate asked for.
class RateRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Link {
 public:
  // Opens the link. A port that cannot be opened throws ComponentFailure
  // with a hint; a rate the port refuses, RateRefused.
  explicit Link(LinkOptions options);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  Protocole& protocol() { return *p_; }
  const std::shared_ptr<Protocole>& shared_protocol() const { return p_; }
  HostErrors& errors() { return errors_; }
  const LinkOptions& options() const { return options_; }
  const std::string& path() const { return path_; }
  int16_t port_number() const { return port_; }
  bool closed() const { return closed_; }

  // What the user knows the link by: "COM3 (/dev/ttyUSB0)", a path, or the
  // label; never the stand-in number of a path.
  std::string Name() const;

  // The failure behind a status, with a hint from the link's context: a
  // time-out names the link and the device number, a refused frame what the
  // device counted.
  Failure FailureOf(int32_t status) const;
  // Throws ComponentFailure for a nonzero status.
  void Check(int32_t status) const;
  // Check for a command that must not run twice: a failure after which the
  // device may have carried it out says so, and how to find out.
  void CheckOnce(int32_t status, const char* what) const;
  // The next command sends a fresh request, not a retry of the last one.
  void NewRequest() { port_watch_->NewRequest(); }

  // The device's commands; each throws ComponentFailure when it fails.
  StatusReport Status();
  TB Info(uint8_t block);
  void Move(uint8_t location, int32_t from, int32_t to, int32_t length);
  // Runs plain code at a plain address once; the group the device gave it.
  uint8_t Execute(uint8_t location, int32_t address, bool high_priority);
  void KillGroup(uint8_t group);
  void Suspend(int16_t ms, bool all);
  // The device does not answer a reset; a failure is that of an answer
  // still pending.
  void Reset(bool flash);

  // The resilient transfers with plain addresses; how they ended is in the
  // result (Conclude reads it), nothing is thrown for the line's failures.
  ResilientResult Read(uint8_t location, int32_t address, int32_t length, TB& out, const ResilientOptions& options);
  ResilientResult Write(uint8_t location, int32_t address, const TB& data, int32_t max_address,
                        const ResilientOptions& options);
  // The summary of a transfer from `address`, and its failure with how far
  // it got.
  TransferEnd Conclude(const ResilientResult& r, int32_t address) const;

  // The port went away (the adapter unplugged, the server gone): opens it
  // again, waiting up to `wait_ms` (below 0: until the stop predicate says
  // so), and runs the `before` steps again. False when it did not come back.
  bool Reopen(int64_t wait_ms);
  // Whether the port is gone: it was open and is not any more.
  bool PortLost() const;

  // Closes the port. For a port number (and the last port) through the
  // component's close, which stores the port and its settings; a link by path
  // is released without storing its stand-in number. A store that fails
  // throws SettingsNotStored. A second close does nothing.
  void Close();

  // A progress sink (an object with `method`, called with a percentage) on
  // the protocol's stack for the length of the scope; the stack is put back
  // to the depth it had, whatever the transfer left on it.
  class ProgressScope {
   public:
    ProgressScope(Link& link, const ObjectRef& sink, const std::string& method);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

   private:
    Link& link_;
    size_t depth_;
  };

 private:
  void Open();
  // Opens the port by its number (tried until the deadline while it is
  // absent); the component's status.
  int32_t OpenPort(int64_t deadline_ms);
  // Whether the port's device or server may yet appear.
  bool MayAppear() const;
  void Wait(const std::string& what, bool& told);
  void RunSteps(const ControlSequence& steps);
  void OpenFailed(int32_t status);

  LinkOptions options_;
  HostErrors errors_;
  std::shared_ptr<TracingComPort> port_watch_;
  std::shared_ptr<Protocole> p_;
  std::string path_;
  int16_t port_ = 0;
  bool store_on_close_ = true;
  bool closed_ = false;
};

}  // namespace brevlink
