#include "cli/session.h"

#include <unistd.h>

#include <cstdlib>

#include "autoerrors/auto_errors.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"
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
constexpr int32_t kErrTimeOut = static_cast<int32_t>(0x80040001);
constexpr int32_t kErrSixteenWaiting = static_cast<int32_t>(0x80040007);
constexpr int32_t kErrNotValidated = static_cast<int32_t>(0x80042003);
constexpr uint8_t kStatusRequestControl = 0x41;

// What a frame asks for, by the command code in its control byte.
std::string FrameKind(const TB& frame) {
  if (frame.size() < 4) return "frame";
  if (frame[3] == kStatusRequestControl) return "status request";
  static const char* const kinds[8] = {"control frame", "suspend frame", "read request", "execute frame",
                                       "write frame",   "test frame",    "copy frame",   "test frame"};
  return kinds[frame[3] >> 5];
}

// The device's report in a refused acknowledgement: byte 4 the reception
// error code, byte 6 the error count.
std::string RefusalHint(const TB& ack) {
  const uint8_t code = ack[4];
  const uint8_t count = ack[6];
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", code);
  std::string why;
  if (code == 11 || code == 12) {
    why = "CRC errors on the line: noise, a wrong line rate (--baud) or a bad cable";
  } else if (code == 13) {
    why = "frames that stopped half way (reception time-outs): a slow or interrupted line";
  } else if (code == 1 || code == 10) {
    why = "frames with a bad start or stop byte: a wrong line rate (--baud) or noise";
  } else {
    why = "reception errors";
  }
  return "the device counted " + std::to_string(count) + " error" + (count == 1 ? "" : "s") + " (UART code " + buf +
         "): " + why;
}
}  // namespace

void CheckSettingsFile() {
  try {
    SettingsStore::Check();
  } catch (const RuntimeError& e) {
    Failure f;
    f.number = e.number();
    f.source = "settings";
    f.description = e.what();
    f.hint = SettingsFileHint();
    throw ComponentFailure(f);
  }
}

thread_local Session* Session::shared_ = nullptr;

Session::Session(const GlobalOptions& options) : options_(options) {
  if (shared_) {
    owner_ = shared_;
    options_ = owner_->options_;
    progress_ = owner_->progress_;
    p_ = owner_->p_;
    port_watch_ = owner_->port_watch_;
    path_ = owner_->path_;
    port_ = owner_->port_;
    store_on_close_ = false;
    return;
  }
  progress_ = options.progress || isatty(STDERR_FILENO);
  Open(options);
}

Session::ShareScope::ShareScope(Session& s) { shared_ = &s; }
Session::ShareScope::~ShareScope() { shared_ = nullptr; }

Session::~Session() {
  try {
    Close();
  } catch (...) {
    // a failing close at exit changes nothing any more
  }
}

std::string Session::LinkName() const {
  if (options_.sim) return "the built-in simulator (" + path_ + ")";
  if (options_.device) return Shown(path_);
  std::string name = "COM" + std::to_string(port_);
  if (!path_.empty()) name += " (" + Shown(path_) + ")";
  if (!options_.port) name += ", the default port";
  return name;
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
  } else {
    // The port's number or path comes from the settings file, and closing
    // stores into it: a file that cannot be used stops the run before
    // anything is sent.
    CheckSettingsFile();
    if (options.port) port_ = static_cast<int16_t>(*options.port);
  }

  p_ = Protocole::Create();
  p_->Upgrade(errors_.host());
  port_watch_ = InstallTracing(*p_, options.trace ? stderr : nullptr);
  port_watch_->StopWhen(Interrupted);
  if (progress_ && !options.quiet) {
    port_watch_->OnResend([this](const TB& frame, bool answered) {
      const std::string line = "retry: " + FrameKind(frame) + " sent again to device " +
                               std::to_string(options_.equipment) +
                               (answered ? " (its answer was refused)" : " (no answer yet)");
      if (bar_) bar_->Interrupt(line);
      else std::fprintf(stderr, "%s\n", line.c_str());
    });
  }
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
      f.hint = stored ? "the default port, COM" + *stored +
                            ", cannot be opened (the last port used, or the one 'brevlink ports' set); choose one "
                            "with --port N or --device PATH"
                      : "no port chosen and none used before: give --port N, --device PATH or --sim";
    } else {
      if (path_.empty()) {
        try {
          path_ = PortPath(port_);
        } catch (const RuntimeError&) {
        }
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
        if (f.hint.empty()) f.hint = LinkName() + " cannot be opened";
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
    throw UsageError("--baud: the port refuses the rate " + std::to_string(options.baud) +
                         " (the system knows 9600, 19200, 38400, 57600, 115200, 230400, ...)",
                     UsageError::Help::kGlobal);
  }
}

Failure Session::FailureOf(int32_t status) const {
  if (owner_) return owner_->FailureOf(status);
  Failure f = errors_.FailureFor(status);
  if (f.number == kErrTimeOut) {
    f.hint = "no answer from device number " + std::to_string(options_.equipment) + " on " + LinkName() +
             ": check the cable, the device number (--equipment) and the line rate (--baud)";
  } else if (f.number == kErrSixteenWaiting) {
    f.hint = "a read from device number " + std::to_string(options_.equipment) + " on " + LinkName() +
             " timed out with only a status answer waiting instead of the data";
  } else if (f.number == kErrNotValidated && port_watch_ && port_watch_->last_acknowledgement()) {
    f.hint = RefusalHint(*port_watch_->last_acknowledgement());
  }
  return f;
}

void Session::Check(int32_t status) const {
  if (status != 0) throw ComponentFailure(FailureOf(status));
}

void Session::Close() {
  if (owner_ || closed_ || !p_) return;
  closed_ = true;
  int32_t status = 0;
  if (store_on_close_ && p_->Com) status = p_->Com->ComClose();
  p_->Destroy();
  if (status == 0) return;
  Failure f = errors_.FailureFor(status);
  if (f.number == kErrSettingsUnreadable || f.number == kErrSettingsUnwritable) {
    // The close reports only the number; the same store once more says why.
    try {
      SettingsStore::Put(kUserSection, kKeyCommunicationPort, std::to_string(port_));
    } catch (const RuntimeError& e) {
      f.description = e.what();
    }
    f.hint = SettingsFileHint();
    throw SettingsNotStored(f);
  }
  throw ComponentFailure(f);
}

Session::ProgressScope::ProgressScope(Session& s, const std::string& label, int64_t total)
    : s_(s), bar_(stderr, s.progress_ && !s.options_.quiet, label, total) {
  s_.bar_ = &bar_;
  if (s_.owner_) s_.owner_->bar_ = &bar_;  // its retry lines go over this bar
  s_.p().ProgressEnter(bar_.sink(), ProgressBar::kMethod);
}

Session::ProgressScope::~ProgressScope() {
  s_.bar_ = nullptr;
  if (s_.owner_) s_.owner_->bar_ = nullptr;
  bar_.Finish();
  if (s_.p_ && !s_.closed_) (void)s_.p().ProgressLeave();
}

}  // namespace brevlink::cli
