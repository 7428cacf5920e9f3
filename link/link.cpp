#include "link/link.h"

#include <cstdlib>

#include "autoerrors/auto_errors.h"
#include "link/device_diagnosis.h"
#include "protocol/exchange_support.h"
#include "serial/com_port.h"
#include "serial/network_address.h"
#include "serial/port_map.h"
#include "serial/serial_control_by_name.h"
#include "serial/serial_errors.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"
#include "transfer/extend_protocole.h"

namespace brevlink {

namespace {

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

std::string PathOrEmpty(int16_t port) {
  try {
    return PortPath(port);
  } catch (const RuntimeError&) {
    return "";
  }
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

Link::Link(LinkOptions options) : options_(std::move(options)) { Open(); }

Link::~Link() {
  try {
    Close();
  } catch (...) {
    // a failing close at the end changes nothing any more
  }
}

std::string Link::Name() const {
  if (options_.path) return options_.label.empty() ? Shown(path_) : options_.label;
  std::string name = "COM" + std::to_string(port_);
  if (!path_.empty()) name += " (" + Shown(path_) + ")";
  if (!options_.port) name += ", the default port";
  return name;
}

void Link::Open() {
  if (options_.path) {
    path_ = *options_.path;
    port_ = kPathPortNumber;
    store_on_close_ = false;
    setenv(("BREVLINK_COM" + std::to_string(port_)).c_str(), path_.c_str(), 1);
  } else {
    // The port's number or path comes from the settings file, and closing
    // stores into it: a file that cannot be used stops the run before
    // anything is sent.
    CheckSettingsFile();
    if (options_.port) port_ = static_cast<int16_t>(*options_.port);
  }

  p_ = Protocole::Create();
  p_->Upgrade(errors_.host());
  port_watch_ = InstallTracing(*p_, options_.trace);
  if (options_.stop) port_watch_->StopWhen(options_.stop);
  if (options_.on_resend) port_watch_->OnResend(options_.on_resend);
  p_->Equipement = options_.equipment;
  p_->LateAnswerAllowed(options_.late);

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
  if (status != 0) OpenFailed(status);
  port_ = com.GetComPort();
  if (path_.empty()) path_ = PathOrEmpty(port_);
  com.BaudRate(static_cast<int32_t>(options_.baud));
  if (com.BaudRate() != options_.baud) {
    store_on_close_ = false;
    throw RateRefused("the port refuses the rate " + std::to_string(options_.baud) +
                      " (the system knows 9600, 19200, 38400, 57600, 115200, 230400, ...)");
  }
}

void Link::OpenFailed(int32_t status) {
  ComPort& com = *p_->Com;
  Failure f = errors_.FailureFor(status);
  if (port_ == 0) {
    const auto stored = SettingsStore::Get(kUserSection, kKeyCommunicationPort);
    const bool number = stored && !stored->empty() && stored->find_first_not_of("0123456789") == std::string::npos;
    if (stored && !number) {
      f.hint = SettingsStore::Where(kUserSection, kKeyCommunicationPort) + ": \"" + kKeyCommunicationPort + "=" +
               *stored + "\" is not a port number; give --port N or --device PATH, or set one with 'brevlink ports'";
    } else {
      f.hint = stored ? "the default port, COM" + *stored +
                            ", cannot be opened (the last port used, or the one 'brevlink ports' set); choose one "
                            "with --port N or --device PATH"
                      : "no port chosen and none used before: give --port N, --device PATH or --sim";
    }
  } else {
    if (path_.empty()) path_ = PathOrEmpty(port_);
    if (NetworkAddress::IsNetworkName(path_)) {
      // The control knows why (not resolved, refused, timed out, in use);
      // a second connection only to ask again could take as long again.
      const auto* by_name = dynamic_cast<const SerialControlByName*>(com.Control().get());
      f.hint = by_name && !by_name->LastOpenFailure().empty()
                   ? by_name->LastOpenFailure()
                   : path_ + " (port " + std::to_string(port_) + ") cannot be reached";
    } else if (!path_.empty()) {
      DeviceDiagnosis why = Diagnose(path_, false);
      // Only a present, usable device is tested for another holder.
      if (why.hint.empty()) why = Diagnose(path_, com.TestCom(port_) == 5);
      f.hint = why.hint.empty() ? Name() + " cannot be opened" : why.hint;
      f.system_error = why.system_error;
    }
  }
  store_on_close_ = false;
  throw ComponentFailure(f);
}

Failure Link::FailureOf(int32_t status) const {
  Failure f = errors_.FailureFor(status);
  const std::string device = "device number " + std::to_string(options_.equipment) + " on " + Name();
  if (f.number == kErrAnswerTimeOut) {
    f.hint =
        "no answer from " + device + ": check the cable, the device number (--equipment) and the line rate (--baud)";
  } else if (f.number == kErrReadGotAck) {
    f.hint = "a read from " + device + " timed out with only a status answer waiting instead of the data";
  } else if (f.number == kErrNotValidated && port_watch_ && port_watch_->last_acknowledgement()) {
    f.hint = RefusalHint(*port_watch_->last_acknowledgement());
  } else if (f.number == kErrSerialDeviceLost && NetworkAddress::IsNetworkName(path_)) {
    // Not an adapter: the connection to the server in front of the line.
    f.context = "the network connection to " + path_ + " was lost";
    f.hint = "the server went away or closed the connection; check that it runs and is reachable, then try again";
  }
  return f;
}

void Link::CheckOnce(int32_t status, const char* what) const {
  if (status == 0) return;
  Failure f = FailureOf(status);
  if (MayHaveReachedTheDevice(f)) f.hint = std::string("the device may have ") + what + ReadStatusFirst();
  throw ComponentFailure(f);
}

void Link::Check(int32_t status) const {
  if (status != 0) throw ComponentFailure(FailureOf(status));
}

StatusReport Link::Status() {
  Check(p_->ReadAutoError());
  return DescribeStatus(*p_->AE());
}

TB Link::Info(uint8_t block) {
  TB out;
  Check(p_->GetInfo(out, block));
  return out;
}

void Link::Move(uint8_t location, int32_t from, int32_t to, int32_t length) {
  const int32_t status = p_->Extend->MoveData(location, from, to, length);
  if (status == 0) return;
  Failure f = FailureOf(status);
  if (f.number == kErrNotValidated) {
    f.context = "the device refused the copy; nothing was copied";
  } else if (MayHaveReachedTheDevice(f)) {
    // A move whose blocks overlap changes its own source: done twice, it
    // moves the wrong bytes.
    f.hint = "the device may have carried out the move; an overlapping move must not simply be run again: read "
             "the block back first" +
             ReadStatusFirst();
  }
  throw ComponentFailure(f);
}

uint8_t Link::Execute(uint8_t location, int32_t address, bool high_priority) {
  uint8_t group = 0;
  // ret, Relative and Virtual 0: plain code at a plain address, run once.
  CheckOnce(p_->Execute(group, 0, 0, 0, location, address, 1, high_priority),
            "started the execution, and its group is unknown");
  return group;
}

void Link::KillGroup(uint8_t group) { CheckOnce(p_->KillGroup(group, 1), "stopped the group"); }

void Link::Suspend(int16_t ms, bool all) { CheckOnce(p_->Suspend(all ? 1 : 0, 1, ms), "suspended"); }

void Link::Reset(bool flash) { Check(p_->ResetCPU(!flash)); }

ResilientResult Link::Read(uint8_t location, int32_t address, int32_t length, TB& out,
                           const ResilientOptions& options) {
  return ResilientRead(*p_, location, address, length, out, options);
}

ResilientResult Link::Write(uint8_t location, int32_t address, const TB& data, int32_t max_address,
                            const ResilientOptions& options) {
  return ResilientWrite(*p_, location, address, data, max_address, options);
}

TransferEnd Link::Conclude(const ResilientResult& r, int32_t address) const {
  TransferEnd end = DescribeTransfer(r, address);
  // The host's error object may have turned the failure into success.
  if (r.failure != 0 && r.failure != kErrVerifyDifference && r.status != 0) {
    end.failure = FailureOf(r.status);
    end.failure->context = HowFar(r);
    // Time-outs alone, on a line that spoilt nothing: a device that paused,
    // not a noisy line.
    if (end.failure->number == kErrLineTooNoisy && r.device_errors == 0 && r.resends == 0)
      end.failure->hint =
          "no answer was spoilt and the device counted no error: the device stopped answering for a while (busy, "
          "or paused) rather than the line being noisy; try again, or allow more with --resume N";
  }
  return end;
}

void Link::Close() {
  if (closed_ || !p_) return;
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

Link::ProgressScope::ProgressScope(Link& link, const ObjectRef& sink, const std::string& method)
    : link_(link), depth_(link.protocol().ProgressStack.size()) {
  link_.protocol().ProgressEnter(sink, method);
}

Link::ProgressScope::~ProgressScope() {
  if (!link_.p_ || link_.closed_) return;
  while (link_.p_->ProgressStack.size() > depth_) (void)link_.p_->ProgressLeave();
}

}  // namespace brevlink
