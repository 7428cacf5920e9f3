/*
 * Runs one connection to a device from open to close and turns status numbers into thrown failures
 * with hints that fit the situation. The constructor opens the port, sets the rate and runs the
 * opening control-line steps. Commands then go through p_, and a nonzero status is matched with
 * the report recorded in errors_. Block reads and writes return a result instead, and can reopen a
 * lost port and go on from the confirmed count; Conclude describes that result. Close runs the
 * closing steps while the port is still there, then destroys the engine, so no command may follow
 * it.
 */
#include "link/link.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include "shell/platform.h"
#include "shell/runtime_error.h"
#include "transfer/extend_protocole.h"

namespace brevlink {

namespace {

// The device's report in a refused acknowledgement: byte 4 the reception
// error code, byte 6 the error count.
std::string RefusalHint(const TB& ack) {
  // The acknowledgement must hold at least 7 bytes. With code 11 and count 3 the hint starts "the
  // device counted 3 errors (UART code 0x0B): CRC errors on the line".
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

// Lets callers test for an empty path instead of catching the error of a port number that has
// none.
std::string PathOrEmpty(int16_t port) {
  try {
    return PortPath(port);
  } catch (const RuntimeError&) {
    return "";
  }
}

int64_t Now() { return CurrentPlatform().NowMs(); }

std::string Seconds(int64_t ms) {
  // Rounds up, so a wait of 1 ms reads "1 s" and 2500 ms reads "3 s".
  const int64_t s = (ms + 999) / 1000;
  return std::to_string(s) + " s";
}

// A later piece of a transfer, after the port came back, added to what the
// pieces before it did; `offset` is where the piece began in the block.
void AddPiece(ResilientResult& total, const ResilientResult& piece, int64_t offset) {
  // Outcome fields take the last piece's value, while counters add up. Positions within the block
  // are shifted: a piece starting at 512 that confirmed 256 bytes makes 768. The resume address is
  // not shifted, because the piece was started at its real device address.
  total.status = piece.status;
  total.failure = piece.failure;
  total.confirmed = offset + piece.confirmed;
  total.acknowledged = offset + piece.acknowledged;
  total.read_back_failed = piece.read_back_failed;
  total.resume_address = piece.resume_address;
  total.resends += piece.resends;
  total.resumptions += piece.resumptions;
  total.frame_sizes.insert(piece.frame_sizes.begin(), piece.frame_sizes.end());
  // Zero means the piece recorded no frame size; a plain minimum would let that zero win.
  if (piece.smallest_frame_used > 0)
    total.smallest_frame_used = total.smallest_frame_used > 0
                                    ? std::min(total.smallest_frame_used, piece.smallest_frame_used)
                                    : piece.smallest_frame_used;
  total.device_errors += piece.device_errors;
  // A negative count means the piece has none to give, so the earlier one is kept.
  if (piece.device_errors_at_end >= 0) total.device_errors_at_end = piece.device_errors_at_end;
  total.verified = piece.verified;
  total.mended_chunks += piece.mended_chunks;
  // -1 stands for no difference and must not be shifted into a real position.
  total.first_difference = piece.first_difference < 0 ? -1 : offset + piece.first_difference;
  for (Resync s : piece.log) {
    s.offset += offset;
    total.log.push_back(s);
  }
}
}  // namespace

// Turns the store's exception into a ComponentFailure, so a bad settings file is reported like any
// other failure.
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

// If Open throws, the destructor does not run, so Close is not called and only the members are
// released.
Link::Link(LinkOptions options) : options_(std::move(options)) { Open(); }

// An exception leaving a destructor would end the program. A caller that wants to hear of a failed
// close must call Close itself first.
Link::~Link() {
  try {
    Close();
  } catch (...) {
    // a failing close at the end changes nothing any more
  }
}

// A port given by number reads like "COM3 (/dev/ttyUSB0)"; one taken from the settings adds ", the
// default port".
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
    // The engine is opened by number only, so the path is tied to a fixed port number through the
    // environment, and this must come before the open. The variable belongs to the whole process,
    // and an earlier value is overwritten.
    setenv(("BREVLINK_COM" + std::to_string(port_)).c_str(), path_.c_str(), 1);
  } else {
    // The port's number or path comes from the settings file, and closing
    // stores into it: a file that cannot be used stops the run before
    // anything is sent.
    CheckSettingsFile();
    if (options_.port) port_ = static_cast<int16_t>(*options_.port);
  }

  p_ = Protocole::Create();
  // The host object goes in before the port is touched, so that a failing open already leaves its
  // report in errors_.
  p_->Upgrade(errors_.host());
  port_watch_ = InstallTracing(*p_, options_.trace);
  if (options_.stop) port_watch_->StopWhen(options_.stop);
  if (options_.on_resend) port_watch_->OnResend(options_.on_resend);
  p_->Equipement = options_.equipment;
  p_->LateAnswerAllowed(options_.late);

  ComPort& com = *p_->Com;
  int32_t status = 0;
  if (port_ == 0 && options_.wait_ms > 0) {
    // Waiting needs the number: the last port used, as the open would take it.
    const auto stored = SettingsStore::Get(kUserSection, kKeyCommunicationPort);
    // An empty, non-numeric or zero setting leaves port_ at 0, and the ordinary open below then
    // runs without waiting.
    if (stored && !stored->empty() && stored->size() < 6 &&
        stored->find_first_not_of("0123456789") == std::string::npos && std::stoi(*stored) > 0)
      port_ = static_cast<int16_t>(std::stoi(*stored));
  }
  if (port_ != 0) {
    // A negative wait counts as 0: the deadline has then passed at once and the port gets one
    // silent try before the reporting open.
    status = OpenPort(Now() + std::max<int64_t>(options_.wait_ms, 0));
  } else {
    status = com.ComOpen();  // the last port used, from the settings store
  }
  // A zero status is not enough: with no port number set the open still counts as failed.
  // OpenFailed throws, so the lines after it can rely on an open port.
  if (status == 0 && com.GetComPort() == 0) status = p_->Com->SetError(kErrCannotOpen);
  if (status != 0) OpenFailed(status);
  port_ = com.GetComPort();
  if (path_.empty()) path_ = PathOrEmpty(port_);
  com.BaudRate(static_cast<int32_t>(options_.baud));
  // Setting the rate gives no status here, so a refusal shows only when the value is read back.
  if (com.BaudRate() != options_.baud) {
    store_on_close_ = false;
    throw RateRefused("the port refuses the rate " + std::to_string(options_.baud) +
                      " (the system knows 9600, 19200, 38400, 57600, 115200, 230400, ...)");
  }
  // Comes last because the steps drive the lines of an open port that already has its rate.
  RunSteps(options_.before);
}

// Tries the port until it opens, the deadline passes, the caller asks to stop or waiting cannot
// help. In the last three cases the result is that of one more ordinary open.
int32_t Link::OpenPort(int64_t deadline_ms) {
  ComPort& com = *p_->Com;
  bool told = false;
  for (;;) {
    com.LetComPort(port_);
    // The let fails silently; the ordinary open then reports why.
    if (com.GetComPort() != 0) return 0;
    if (Now() >= deadline_ms || !MayAppear() || (options_.stop && options_.stop())) return com.ComOpen();
    std::string path = path_.empty() ? PathOrEmpty(port_) : path_;
    Wait("waiting up to " + Seconds(deadline_ms - Now()) + " for " + (options_.path ? Name() : Shown(path)) +
             " to appear",
         told);
  }
}

// Tells a port that is not there yet from one that is there but fails. A network name may start to
// answer at any time; a path qualifies only while it or a folder on the way is missing. A device
// that exists but is busy or forbidden gives false, so its failure is reported at once.
bool Link::MayAppear() const {
  const std::string path = path_.empty() ? PathOrEmpty(port_) : path_;
  if (path.empty() || UnknownScheme(path)) return false;
  if (NetworkAddress::IsNetworkName(path)) return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void Link::Wait(const std::string& what, bool& told) {
  // The flag belongs to the calling loop, so each wait is announced once and not at every look.
  if (!told && options_.on_wait) options_.on_wait(what);
  told = true;
  // A device node or a listening server has no event to wait on here: look
  // again at a fixed pace.
  CurrentPlatform().SleepMs(250);
}

void Link::RunSteps(const ControlSequence& steps) {
  if (steps.empty()) return;
  try {
    // Each step is also noted in the trace. An error comes out as a ComponentFailure, the type
    // Close catches for its own steps.
    RunControlSequence(steps, *p_->Com->Control(), [this](const std::string& s) { port_watch_->Note(s); });
  } catch (const RuntimeError& e) {
    Failure f;
    f.number = e.number();
    f.source = "ComPort";
    f.description = e.what();
    f.context = "the control-line steps";
    throw ComponentFailure(f);
  }
}

// A link closed on purpose does not count as lost. An error while asking for the port does.
bool Link::PortLost() const {
  if (closed_ || !p_ || !p_->Com) return false;
  try {
    return p_->Com->GetComPort() == 0;
  } catch (const RuntimeError&) {
    return true;
  }
}

// Waits for the same port again after it went away. A negative wait has no deadline; false means
// the caller's stop or the deadline ended it.
bool Link::Reopen(int64_t wait_ms) {
  if (closed_ || !p_) return false;
  ComPort& com = *p_->Com;
  const int64_t deadline = wait_ms < 0 ? INT64_MAX : Now() + wait_ms;
  bool told = false;
  for (;;) {
    if (options_.stop && options_.stop()) return false;
    com.LetComPort(port_);
    if (com.GetComPort() != 0) break;
    if (Now() >= deadline) return false;
    Wait(Name() + " went away: waiting " +
             (wait_ms < 0 ? std::string("until it comes back")
                          : "up to " + Seconds(deadline - Now()) + " for it to come back"),
         told);
  }
  // The port has been opened anew, so rate and control lines are set up again before the transfer
  // goes on. A failing step throws from here, out of the Read or Write that called.
  com.BaudRate(static_cast<int32_t>(options_.baud));
  RunSteps(options_.before);
  return true;
}

// Gathers the best explanation for a failed open and always ends by throwing. With port_ at 0 the
// settings are to blame or missing; otherwise the path is examined.
void Link::OpenFailed(int32_t status) {
  ComPort& com = *p_->Com;
  Failure f = errors_.FailureFor(status);
  if (port_ == 0) {
    const auto stored = SettingsStore::Get(kUserSection, kKeyCommunicationPort);
    // An empty setting is not a number either, so it gets the hint that quotes the stored line.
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

// Starts from the recorded report and replaces the hint where this link knows more, such as the
// device number and port. Other numbers pass through unchanged.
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

// For commands that should not simply be repeated when the answer was lost. The words in what
// complete "the device may have ...", so they must be in the past form, like "stopped the group".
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
  // The read fills the object that AE() gives, so it must succeed before the report is described.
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
    f.hint =
        "the device may have carried out the move; an overlapping move must not simply be run again: read "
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

// The engine's flag has the opposite sense, so flash true is passed as false.
void Link::Reset(bool flash) { Check(p_->ResetCPU(!flash)); }

namespace {
// The progress of a later piece, as that of the whole block.
ResilientOptions PieceOptions(const ResilientOptions& options, int64_t offset, int64_t total) {
  // Wraps the caller's progress function so that it sees one transfer: for a piece at 512 of 2048,
  // a report of 100 becomes 612 of 2048. The function is captured by value, so the wrapper does
  // not depend on the options passed in.
  ResilientOptions o = options;
  if (options.on_progress) {
    o.on_progress = [f = options.on_progress, offset, total](const TransferProgress& t) {
      TransferProgress whole = t;
      whole.confirmed += offset;
      whole.total = total;
      f(whole);
    };
  }
  return o;
}
}  // namespace

// A piece that ended because the port went away goes on from its first byte
// not confirmed once the port is back within the wait.
ResilientResult Link::Read(uint8_t location, int32_t address, int32_t length, TB& out,
                           const ResilientOptions& options) {
  ResilientResult total = ResilientRead(*p_, location, address, length, out, options);
  // The order of the tests matters: Reopen may block for the whole wait, so it runs only after a
  // resumable failure with bytes left and the port really gone. Each further loss gets a new full
  // wait.
  while (total.failure != 0 && options.resume && options_.wait_ms > 0 && total.confirmed < length && PortLost() &&
         Reopen(options_.wait_ms)) {
    // Taken before AddPiece moves the count. With 600 of 1000 bytes confirmed, the next piece asks
    // for 400 bytes from address + 600.
    const int64_t done = total.confirmed;
    TB piece;
    const ResilientResult r =
        ResilientRead(*p_, location, static_cast<int32_t>(address + done), static_cast<int32_t>(length - done), piece,
                      PieceOptions(options, done, length));
    std::vector<uint8_t> bytes = out.bytes();
    // Cuts the block to the confirmed bytes before appending, so that index i always matches
    // address + i.
    bytes.resize(static_cast<size_t>(done));
    bytes.insert(bytes.end(), piece.bytes().begin(), piece.bytes().end());
    out = TB(std::move(bytes));
    AddPiece(total, r, done);
  }
  return total;
}

ResilientResult Link::Write(uint8_t location, int32_t address, const TB& data, int32_t max_address,
                            const ResilientOptions& options) {
  ResilientResult total = ResilientWrite(*p_, location, address, data, max_address, options);
  const auto size = static_cast<int64_t>(data.size());
  while (total.failure != 0 && options.resume && options_.wait_ms > 0 && total.confirmed < size && PortLost() &&
         Reopen(options_.wait_ms)) {
    const int64_t done = total.confirmed;
    const TB rest(std::vector<uint8_t>(data.bytes().begin() + done, data.bytes().end()));
    // The highest address is a limit on the device and not a length, so it is passed on unchanged
    // while the start moves.
    const ResilientResult r = ResilientWrite(*p_, location, static_cast<int32_t>(address + done), rest, max_address,
                                             PieceOptions(options, done, size));
    AddPiece(total, r, done);
  }
  return total;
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

// Steps come first because they need the open port, and a lost port skips them.
void Link::Close() {
  if (closed_ || !p_) return;
  if (!options_.after.empty() && !PortLost()) {
    try {
      RunSteps(options_.after);
    } catch (const ComponentFailure&) {
      // the device's work is done; a line that cannot be driven now changes nothing
    }
  }
  // Set before anything below can throw, so the destructor's Close after a failed one returns at
  // once and does not destroy twice.
  closed_ = true;
  int32_t status = 0;
  if (store_on_close_ && p_->Com) status = p_->Com->ComClose();
  // Runs whether or not the port was stored, and before a failure is thrown, so a failed store
  // does not keep the engine alive.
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
    // A type of its own lets callers tell work that was done from work that failed.
    throw SettingsNotStored(f);
  }
  throw ComponentFailure(f);
}

// Remembers the stack depth before entering, so the destructor can return to exactly that level
// even if inner levels were left behind by an exception.
Link::ProgressScope::ProgressScope(Link& link, const ObjectRef& sink, const std::string& method)
    : link_(link), depth_(link.protocol().ProgressStack.size()) {
  link_.protocol().ProgressEnter(sink, method);
}

Link::ProgressScope::~ProgressScope() {
  // Close has already destroyed the engine in this case, so its stack must not be touched.
  if (!link_.p_ || link_.closed_) return;
  while (link_.p_->ProgressStack.size() > depth_) (void)link_.p_->ProgressLeave();
}

}  // namespace brevlink
