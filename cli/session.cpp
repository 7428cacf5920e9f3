#include "cli/session.h"

#include <unistd.h>

#include <cstdlib>

#include "cli/outcome.h"
#include "cli/tracing_com_port.h"
#include "cli/usage_error.h"
#include "serial/com_port.h"
#include "serial/network_address.h"
#include "serial/serial_control_by_name.h"
#include "serial/port_map.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink::cli {

namespace {
constexpr int32_t kErrCannotOpen = static_cast<int32_t>(0x80042001);
}

Session::Session(const GlobalOptions& options) {
  progress_ = options.progress || isatty(STDERR_FILENO);
  Open(options);
}

Session::~Session() {
  try {
    Close();
  } catch (...) {
    // a failing close at exit changes nothing any more
  }
}

void Session::Open(const GlobalOptions& options) {
  if (options.sim) {
    sim_ = SimLink::Start(options.baud, static_cast<uint8_t>(options.equipment));
    path_ = sim_->path();
  } else if (options.device) {
    path_ = *options.device;
  }
  if (!path_.empty()) {
    port_ = kDevicePortNumber;
    store_on_close_ = false;
    setenv(("BREVLINK_COM" + std::to_string(port_)).c_str(), path_.c_str(), 1);
  } else if (options.port) {
    port_ = static_cast<int16_t>(*options.port);
  }

  p_ = Protocole::Create();
  p_->Upgrade(errors_.host());
  if (options.trace) InstallTracing(*p_, stderr);
  p_->Equipement = static_cast<uint8_t>(options.equipment);
  p_->LateAnswerAllowed(options.late);

  ComPort& com = *p_->Com;
  int32_t status = 0;
  if (port_ != 0) {
    com.LetComPort(port_);
    // The let fails silently; the ordinary open then reports why.
    if (com.GetComPort() == 0) status = com.ComOpen();
  } else {
    status = com.ComOpen();  // the last port used, from the settings store
  }
  if (status == 0 && com.GetComPort() == 0) status = p_->Com->SetError(kErrCannotOpen);
  if (status != 0) {
    Failure f = errors_.FailureFor(status);
    if (port_ == 0) {
      const auto stored = SettingsStore::Get(kUserSection, kKeyCommunicationPort);
      f.hint = stored ? "the last port used, " + *stored + ", cannot be opened; choose one with --port N or --device PATH"
                      : "no port chosen and none used before: give --port N, --device PATH or --sim";
    } else {
      try {
        path_ = PortPath(port_);
      } catch (const RuntimeError&) {
      }
      if (NetworkAddress::IsNetworkName(path_)) {
        // The control knows why (not resolved, refused, timed out, in use);
        // a second connection only to ask again could take as long again.
        const auto* by_name = dynamic_cast<const SerialControlByName*>(com.Control().get());
        f.hint = by_name && !by_name->LastOpenFailure().empty() ? by_name->LastOpenFailure()
                                                                : path_ + " (port " + std::to_string(port_) + ") cannot be reached";
      } else if (!path_.empty()) {
        const std::string why = DiagnoseDevice(path_, false);
        // Only a present, usable device is tested for another holder.
        f.hint = !why.empty() ? why : DiagnoseDevice(path_, com.TestCom(port_) == 5);
        if (f.hint.empty()) f.hint = path_ + " (port " + std::to_string(port_) + ") cannot be opened";
      }
    }
    store_on_close_ = false;
    throw ComponentFailure(f);
  }
  port_ = com.GetComPort();
  if (path_.empty()) {
    try {
      path_ = PortPath(port_);
    } catch (const RuntimeError&) {
    }
  }
  com.BaudRate(static_cast<int32_t>(options.baud));
  if (com.BaudRate() != options.baud) {
    store_on_close_ = false;
    throw UsageError("--baud: the port refuses the rate " + std::to_string(options.baud));
  }
}

void Session::Check(int32_t status) const {
  if (status != 0) throw ComponentFailure(errors_.FailureFor(status));
}

void Session::Close() {
  if (closed_ || !p_) return;
  closed_ = true;
  int32_t status = 0;
  if (store_on_close_ && p_->Com) status = p_->Com->ComClose();
  p_->Destroy();
  Check(status);
}

Session::ProgressScope::ProgressScope(Session& s, const std::string& label, int64_t total)
    : s_(s), bar_(stderr, s.progress_, label, total) {
  s_.p().ProgressEnter(bar_.sink(), ProgressBar::kMethod);
}

Session::ProgressScope::~ProgressScope() {
  bar_.Finish();
  if (s_.p_ && !s_.closed_) (void)s_.p().ProgressLeave();
}

}  // namespace brevlink::cli
