// One run's link to a device: a protocol object with the tool's own error
// object, opened on the port the global options choose, and closed at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/arguments.h"
#include "cli/host_errors.h"
#include "cli/progress_bar.h"
#include "cli/sim_link.h"
#include "cli/tracing_com_port.h"
#include "protocol/protocole.h"

namespace brevlink::cli {

// The port number that serves --device and --sim: the path is mapped to it
// through the environment for this process only.
inline constexpr int16_t kDevicePortNumber = 99;

// Reads the settings file in use; one that cannot be used throws
// ComponentFailure naming it, the line and why.
void CheckSettingsFile();

class Session {
 public:
  // Opens the link: --port N, --device PATH, --sim, or else the last port
  // used (the component's stored "Communication Port"). A port that cannot be
  // opened throws ComponentFailure with a hint; a refused rate, UsageError.
  explicit Session(const GlobalOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Protocole& p() { return *p_; }
  const std::shared_ptr<Protocole>& protocol() const { return p_; }
  HostErrors& errors() { return owner_ ? owner_->errors_ : errors_; }
  const std::string& device_path() const { return path_; }
  int16_t port_number() const { return port_; }
  // Progress and summaries go to a person: a terminal, or --progress.
  bool interactive() const { return progress_; }

  // What the user knows the link by: "COM3 (/dev/ttyUSB0)", a path, or the
  // built-in simulator; never the stand-in number of --device.
  std::string LinkName() const;

  // The failure behind a status, with a hint from the run's context: a
  // time-out names the link and the device number, a refused frame what the
  // device counted.
  Failure FailureOf(int32_t status) const;
  // The next command sends a fresh request, not a retry of the last one.
  void NewRequest() { port_watch_->NewRequest(); }
  // Throws ComponentFailure for a nonzero status.
  void Check(int32_t status) const;

  // Closes the port. For --port (and the last port) through the component's
  // close, which stores the port and its settings; a --device or --sim link is
  // released without storing its stand-in number. A store that fails throws
  // SettingsNotStored: call it after the result is out.
  void Close();

  // While a ShareScope lives, every Session made on its thread borrows the
  // scope's link instead of opening one, and leaves it open at its end: the
  // commands of a batch go over one open port.
  class ShareScope {
   public:
    explicit ShareScope(Session& s);
    ~ShareScope();
    ShareScope(const ShareScope&) = delete;
    ShareScope& operator=(const ShareScope&) = delete;
  };

  // Pushes a progress bar for a transfer of `total` bytes onto the protocol's
  // sink stack; the sink leaves the stack when the scope ends.
  class ProgressScope {
   public:
    ProgressScope(Session& s, const std::string& label, int64_t total);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    ProgressBar& bar() { return bar_; }

   private:
    Session& s_;
    ProgressBar bar_;
  };

 private:
  void Open(const GlobalOptions& options);

  static thread_local Session* shared_;
  Session* owner_ = nullptr;  // the link borrowed while a ShareScope lives

  GlobalOptions options_;
  HostErrors errors_;
  std::unique_ptr<SimLink> sim_;
  std::shared_ptr<TracingComPort> port_watch_;
  ProgressBar* bar_ = nullptr;  // the transfer's bar while one runs
  std::shared_ptr<Protocole> p_;
  std::string path_;
  int16_t port_ = 0;
  bool store_on_close_ = true;
  bool progress_ = false;
  bool closed_ = false;
};

}  // namespace brevlink::cli
