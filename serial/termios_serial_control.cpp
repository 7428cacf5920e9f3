#include "serial/termios_serial_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "serial/drain_wait.h"
#include "serial/input_buffer.h"
#include "serial/line_settings.h"
#include "serial/port_map.h"
#include "shell/deadline.h"

namespace brevlink {

namespace {

// What the control keeps from the kernel at most; beyond it, bytes stay in
// the kernel's buffer until the host takes some. Larger than any InputLen.
constexpr size_t kMaxBuffered = size_t{1} << 20;

int PollMs(int64_t ms) { return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)); }

int16_t Clamp16(size_t n) { return static_cast<int16_t>(std::min<size_t>(n, 32767)); }

// Real time in µs for pacing the naps to the line's bytes: they follow the
// kernel, not the platform's clock (which a test may fake).
int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Closes a descriptor unless released, for the failure paths of opening.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

TermiosSerialControl::~TermiosSerialControl() { Release(); }

int64_t TermiosSerialControl::LineMs(int64_t bytes) const { return bytes * 10000 / std::max<int32_t>(rate_, 1); }

int64_t TermiosSerialControl::LineUs(int64_t bytes) const { return bytes * 10'000'000 / std::max<int32_t>(rate_, 1); }

void TermiosSerialControl::Release() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock too; close is not retried on EINTR
  fd_ = -1;
  rx_.clear();
  emptied_us_ = kNever;
  arrived_us_ = kNever;
  back_to_back_ = false;
}

void TermiosSerialControl::Lose(std::string_view what) {
  Release();
  lost_ = true;
  Raise(kErrSerialDeviceLost, "device vanished (" + std::string(what) + ")");
}

void TermiosSerialControl::Fail(int err, std::string_view what, SerialStep step) {
  if (SerialNumberFromErrno(err, step) == kErrSerialDeviceLost) Lose(std::string(what) + ": " + std::strerror(err));
  RaiseSerialErrno(err, step, what);
}

int TermiosSerialControl::Fd() const {
  if (fd_ >= 0) return fd_;
  if (lost_) Raise(kErrSerialDeviceLost, "device vanished");
  Raise(kErrSerialPortNotOpen, "port not open");
}

void TermiosSerialControl::CommPort(int16_t port) {
  if (fd_ >= 0) Raise(kErrSerialPortOpen, "port already open");
  if (port <= 0) Raise(kErrSerialInvalidPort, "invalid port number " + std::to_string(port));
  port_ = port;
}

void TermiosSerialControl::Settings(const std::string& text) {
  const LineSettings line = LineSettings::Parse(text);
  if (fd_ >= 0) {
    termios t{};
    calls_.ioctls += 2;
    if (::tcgetattr(fd_, &t) != 0) Fail(errno, "tcgetattr", SerialStep::Configure);
    line.ApplyTo(t);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) Fail(errno, "tcsetattr", SerialStep::Configure);
  }
  settings_ = text;
  rate_ = line.rate;
}

void TermiosSerialControl::PortOpen(bool open) {
  if (!open) {
    Release();
    lost_ = false;
    return;
  }
  if (fd_ >= 0) Raise(kErrSerialPortOpen, "port already open");
  const LineSettings line = LineSettings::Parse(settings_);
  const std::string path = PortPath(port_);

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) RaiseSerialErrno(errno, SerialStep::Open, path);
  if (!S_ISCHR(st.st_mode)) Raise(kErrSerialInvalidPort, path + " is no terminal");
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseSerialErrno(errno, SerialStep::Open, path);
  FdGuard guard(fd);
  if (!::isatty(fd)) Raise(kErrSerialInvalidPort, path + " is no terminal");

  // Advisory and without waiting: a device another program (or another port
  // object) holds is "already open"; root gets no exception here.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseSerialErrno(errno, SerialStep::Open, path);

  termios t{};
  if (::tcgetattr(fd, &t) != 0) RaiseSerialErrno(errno, SerialStep::Configure, path);
  ::cfmakeraw(&t);
  // No modem control of the line by the kernel and no handshaking: the
  // control's own state is "none".
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // A read returns 0 only at hang-up; no data is EAGAIN.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  line.ApplyTo(t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) RaiseSerialErrno(errno, SerialStep::Configure, path);

  fd_ = guard.release();
  lost_ = false;
  rx_.clear();
  emptied_us_ = kNever;
  arrived_us_ = kNever;
  back_to_back_ = false;
  ApplyDtr();
}

void TermiosSerialControl::InputMode(int32_t mode) {
  CheckInputMode(mode);
  input_mode_ = mode;
}

void TermiosSerialControl::InputLen(int16_t n) {
  CheckInputLen(n);
  input_len_ = n;
}

void TermiosSerialControl::Pull() {
  const int fd = Fd();
  uint8_t buf[4096];
  // Reading until a short read empties the kernel's queue in one call most
  // of the time; a hang-up shows as end of file or an I/O error here, and as
  // POLLHUP to the waits below.
  emptied_us_ = kNever;
  while (rx_.size() < kMaxBuffered) {
    const size_t ask = std::min(sizeof buf, kMaxBuffered - rx_.size());
    const ssize_t r = ::read(fd, buf, ask);
    if (r > 0) {
      ++calls_.reads;
      rx_.insert(rx_.end(), buf, buf + r);
      arrived_us_ = NowUs();
      if (static_cast<size_t>(r) < ask) {
        emptied_us_ = arrived_us_;
        return;
      }
    } else if (r == 0) {
      ++calls_.reads;
      Lose("end of file");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ++calls_.empty_reads;
      emptied_us_ = NowUs();
      return;
    } else {
      ++calls_.empty_reads;
      if (errno != EINTR) Fail(errno, "read");
    }
  }
}

bool TermiosSerialControl::Fresh() const { return emptied_us_ != kNever && NowUs() - emptied_us_ < kFreshUs; }

TB TermiosSerialControl::Input() {
  if (InputWantsMore(rx_, input_len_)) Pull();
  return TakeInput(rx_, input_len_);
}

void TermiosSerialControl::Output(const TB& bytes) {
  const int fd = Fd();
  const auto total = static_cast<size_t>(bytes.Count());  // 9 for an array without bounds
  size_t off = 0;
  // Set when the kernel's queue is full; cleared whenever it takes bytes.
  // Waiting for room may last as long as the rest needs on the line twice
  // over plus a second; longer means the line is stuck.
  std::optional<Deadline> stall;
  while (off < total) {
    const ssize_t w = ::write(fd, bytes.data() + off, total - off);
    ++calls_.writes;
    if (w > 0) {
      off += static_cast<size_t>(w);
      stall.reset();
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(errno, "write");
    if (!stall) stall.emplace(2 * LineMs(static_cast<int64_t>(total - off)) + 1000);
    for (;;) {
      const int64_t left = stall->Left();
      if (left == 0) Raise(kErrOutputStalled, "output stalled");
      pollfd p{fd, POLLOUT, 0};
      ++calls_.polls;
      const int rc = ::poll(&p, 1, PollMs(left));
      if (rc < 0) {
        if (errno == EINTR) continue;
        Fail(errno, "poll");
      }
      if (rc == 0) Raise(kErrOutputStalled, "output stalled");
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) Lose("hang-up");
      break;
    }
  }
}

int16_t TermiosSerialControl::InBufferCount() {
  Fd();
  // A look less than kFreshUs old stands: looking again so soon finds at
  // most what arrived meanwhile, which the next wait or count takes in.
  if (!Fresh()) Pull();
  return Clamp16(rx_.size());
}

int16_t TermiosSerialControl::OutBufferCount() {
  const int fd = Fd();
  int queued = 0;
  ++calls_.ioctls;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) Fail(errno, "TIOCOUTQ");
  return Clamp16(static_cast<size_t>(std::max(queued, 0)));
}

void TermiosSerialControl::ApplyDtr() {
  int bits = TIOCM_DTR;
  ++calls_.ioctls;
  if (::ioctl(fd_, dtr_ ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
  if (errno == ENOTTY || errno == EINVAL) return;  // no modem lines (a pty)
  Fail(errno, "DTR");
}

void TermiosSerialControl::RTSEnable(bool on) {
  const int fd = Fd();
  int bits = TIOCM_RTS;
  ++calls_.ioctls;
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
  if (errno == ENOTTY || errno == EINVAL) return;  // no modem lines (a pty)
  Fail(errno, "RTS");
}

void TermiosSerialControl::DTREnable(bool on) {
  dtr_ = on;
  if (fd_ >= 0) ApplyDtr();
}

bool TermiosSerialControl::BackToBack(int64_t since_us, size_t bytes) const {
  return arrived_us_ - since_us <= LineUs(static_cast<int64_t>(bytes) + kBackToBackChars) + kBackToBackSlackUs;
}

bool TermiosSerialControl::WaitInput(int32_t count, int64_t ms) {
  const auto want = static_cast<size_t>(std::max(count, 0));
  if (rx_.size() >= want) return true;
  return WaitFor(want, ms);
}

bool TermiosSerialControl::WaitFor(size_t want, int64_t ms) {
  const int fd = Fd();
  const Deadline due(ms);
  // With nothing of the answer in yet, its start is unknown; but when the
  // last answer followed the one before it back to back (answers to
  // requests sent ahead), this one likely does too: then sleep for its
  // whole line time after the last byte, which saves the wake-up at its
  // first burst. A sleep that finds nothing ends the guessing until an
  // answer is seen back to back again.
  const int64_t since = arrived_us_;
  bool first = rx_.empty();  // the next bytes in are this answer's first
  bool guess = first && back_to_back_;
  back_to_back_ = !first;
  auto took_in = [&](size_t before) {
    if (!first || rx_.size() == before || since == kNever) return;
    back_to_back_ = BackToBack(since, rx_.size());
    first = false;
  };
  for (;;) {
    // The bytes still missing cannot come sooner than the line carries them
    // after the last byte that came in (no later than the look that found
    // it): once part of the answer is in (or guessed to follow), sleep until
    // then before looking, so that the thread wakes about once per answer
    // instead of once per burst of bytes. Otherwise the poll waits for the
    // answer's start (and returns at once for bytes the kernel already
    // holds). Real time, like the poll below, and within the deadline.
    if ((guess || !rx_.empty()) && arrived_us_ != kNever && emptied_us_ != kNever) {
      const int64_t until = arrived_us_ + LineUs(static_cast<int64_t>(want - rx_.size()));
      const int64_t nap_us = std::min(until - NowUs(), due.Left() * 1000);
      if (nap_us > 0) {
        ++calls_.naps;
        std::this_thread::sleep_for(std::chrono::microseconds(nap_us));
        const size_t before = rx_.size();
        Pull();  // the deadline may have come meanwhile: what arrived still counts
        took_in(before);
        if (rx_.size() >= want) return true;
      }
    }
    guess = false;
    const int64_t left = due.Left();
    if (left == 0 || rx_.size() >= kMaxBuffered) {
      const size_t before = rx_.size();
      if (!Fresh()) Pull();  // the last word on the count before the time is up
      took_in(before);
      return rx_.size() >= want;
    }
    pollfd p{fd, POLLIN, 0};
    ++calls_.polls;
    const int rc = ::poll(&p, 1, PollMs(left));
    if (rc < 0 && errno != EINTR) Fail(errno, "poll");
    const size_t before = rx_.size();
    Pull();
    took_in(before);
    if (rx_.size() >= want) return true;
    if (rc == 0) return false;  // the kernel's own time-out: the whole time has passed
    // A hang-up that the read did not report would wake this poll at once,
    // again and again.
    if (rx_.size() == before && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) Lose("hang-up");
  }
}

bool TermiosSerialControl::WaitOutputDrained(int64_t ms) {
  // tcdrain() and FlushFileBuffers cannot time out, and no wake-up comes
  // when the queue empties.
  return WaitQueueDrained([this] { return int32_t{OutBufferCount()}; }, rate_, ms);
}

}  // namespace brevlink
