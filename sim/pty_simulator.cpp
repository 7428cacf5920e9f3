#include "sim/pty_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

namespace brevlink::sim {

namespace {

Micros Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Answer bytes go out in bursts of up to this much line time, each written
// once its last byte is due, as a UART's receive FIFO hands them on: a fast
// line costs a write per burst instead of one per character, and no byte
// reaches the host before the line could have carried it.
constexpr Micros kBurstUs = 500;

// Bytes of the next burst of `bytes` from `from` (some are left).
size_t BurstSize(const TimedBytes& bytes, size_t from, size_t most) {
  const Micros last = bytes[from].at + kBurstUs;
  const size_t left = std::min(bytes.size() - from, most);
  size_t n = 0;
  while (n < left && bytes[from + n].at <= last) ++n;
  return n;
}

constexpr size_t kMostPerWrite = 512;

// When the first burst of an answer is due at the soonest after the event
// that caused it: the turnaround, the delay towards the host, and the
// burst's characters, up to 16 (an acknowledgement's length). What the line
// receives is handled that much after its time, with its own times, so that
// the server takes in a frame and writes the first burst of its answer in
// one wake-up. The rare shorter answer (a read of 1 to 3 bytes) leaves up to
// 3 characters late then; none leaves early.
Micros ReactionUs(const LineOptions& line) {
  if (line.rate == 0) return 0;
  const uint64_t burst_chars = 1 + static_cast<uint64_t>(kBurstUs) * line.rate / 10'000'000;
  return line.turnaround_us + std::max<Micros>(line.to_host.delay_us, 0) +
         CharClock::Span(line.rate, std::min<uint64_t>(burst_chars, 16));
}

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The rate the host set on the terminal, in bit/s; 0 when not a known one.
uint32_t TerminalRate(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return 0;
  static const struct {
    speed_t code;
    uint32_t rate;
  } kRates[] = {{B1200, 1200},       {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
                {B38400, 38400},     {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
                {B500000, 500000},   {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
                {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
                {B4000000, 4000000}};
  const speed_t code = ::cfgetospeed(&t);
  for (const auto& r : kRates)
    if (r.code == code) return r.rate;
  return 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PtySimulator::PtySimulator(SimulatorOptions options)
    : options_(options),
      model_(options.device),
      line_([&] {
        LineOptions l = options.line;
        l.crc_setting = options.device.crc_setting;
        return l;
      }()),
      parser_(options.device.crc_setting, line_.GapUs()),
      reaction_us_(ReactionUs(options.line)) {}

PtySimulator::~PtySimulator() { Stop(); }

void PtySimulator::Start() {
  OpenPair();
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe2");
  thread_ = std::thread([this] { Serve(); });
}

void PtySimulator::OpenPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) Fail("posix_openpt");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) Fail("unlockpt");
  char name[PATH_MAX];
  if (::ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname_r");
  slave_path_ = name;
  slave_keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_keep_ < 0) Fail("open pty slave");
  // Raw from the start: an echoing terminal would send every answer back.
  termios t{};
  if (::tcgetattr(slave_keep_, &t) != 0) Fail("tcgetattr");
  ::cfmakeraw(&t);
  if (::tcsetattr(slave_keep_, TCSANOW, &t) != 0) Fail("tcsetattr");
  if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) Fail("fcntl");
}

void PtySimulator::Unplug() {
  std::unique_lock lock(mu_);
  unplug_asked_ = true;
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
  changed_.wait(lock, [this] { return !unplug_asked_; });
}

std::string PtySimulator::Replug() {
  std::unique_lock lock(mu_);
  replug_asked_ = true;
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
  changed_.wait(lock, [this] { return !replug_asked_; });
  return slave_path_;
}

void PtySimulator::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  CloseFd(master_);
  CloseFd(slave_keep_);
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

void PtySimulator::Serve() {
  uint8_t buf[4096];
  for (;;) {
    bool blocked = false;
    Micros deadline = -1;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (unplug_asked_) {
        HangUp();
        unplug_asked_ = false;
      }
      if (replug_asked_) {
        if (hung_up_) {
          OpenPair();
          hung_up_ = false;
          hangup_pending_ = false;
          hangup_since_ = -1;
        }
        replug_asked_ = false;
      }
      const Micros now = Now();
      Process(now);
      if (!hung_up_) blocked = !Flush(now);
      if (hangup_pending_ && tx_.empty()) {
        // Closing the master throws away what the host has not read yet, and
        // the kernel hands written bytes to the slave a little later: hang up
        // 50 ms after the last answer, once the host has read it (2 s at most).
        int waiting = 0;
        if (hangup_since_ < 0) hangup_since_ = now;
        const Micros since = now - hangup_since_;
        if (since >= 50'000 && (::ioctl(slave_keep_, FIONREAD, &waiting) != 0 || waiting == 0 || since > 2'000'000))
          HangUp();
      }
      deadline = hung_up_ ? -1 : NextDeadline();
      if (hangup_pending_ && !hung_up_ && (deadline < 0 || deadline > now + 5000)) deadline = now + 5000;
      if (blocked) deadline = -1;  // POLLOUT wakes us instead
      changed_.notify_all();
    }
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}};
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline >= 0) {
      const Micros wait = std::max<Micros>(0, deadline - Now());
      ts.tv_sec = static_cast<time_t>(wait / 1000000);
      ts.tv_nsec = static_cast<long>(wait % 1000000) * 1000;
      timeout = &ts;
    }
    const int r = ::ppoll(fds, master_ >= 0 ? 2 : 1, timeout, nullptr);
    if (r < 0) continue;  // EINTR: recompute the deadline
    if (fds[0].revents != 0) {
      char drain[16];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (master_ < 0) continue;
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0 && options_.strict_rate && options_.line.rate != 0 && TerminalRate(master_) != options_.line.rate) {
        // At another rate the device's UART makes nothing of them.
      } else if (n > 0) {
        std::lock_guard lock(mu_);
        bytes_read_ += static_cast<size_t>(n);
        line_.Receive(buf, static_cast<size_t>(n), Now(), rx_);
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      // Not expected while the kept slave is open; never poll a dead master again.
      std::lock_guard lock(mu_);
      HangUp();
    }
  }
}

void PtySimulator::Process(Micros now) {
  std::vector<RxEvent>& events = events_scratch_;
  events.clear();
  // The times never decrease: the bytes due by now are a prefix.
  const size_t due =
      static_cast<size_t>(std::partition_point(rx_.begin() + static_cast<std::ptrdiff_t>(rx_head_), rx_.end(),
                                               [now](const TimedByte& b) { return b.at <= now; }) -
                          rx_.begin());
  parser_.Feed(rx_.data() + rx_head_, due - rx_head_, events);
  rx_head_ = due;
  if (rx_head_ == rx_.size()) {
    rx_.clear();
    rx_head_ = 0;
  } else if (rx_head_ >= 4096) {
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rx_head_));
    rx_head_ = 0;
  }
  parser_.Expire(now, events);
  for (auto& e : events) {
    for (auto& a : model_.Advance(e.at)) Queue(std::move(a), e.at);
    Handle(std::move(e));
  }
  events.clear();
  for (auto& a : model_.Advance(now)) Queue(std::move(a), now);
}

void PtySimulator::Handle(RxEvent e) {
  const bool junk = e.kind == RxEvent::Kind::kError && e.addressee < 0 && e.uart_code == kUartBadStart;
  const DirectionFaults& f = options_.line.to_device;
  if (f.silent_after >= 0 && frames_ >= f.silent_after) return;  // deaf: the device hears nothing more
  if (!junk) ++frames_;
  ++events_;
  if (options_.trace) options_.trace("rx", e.uart_code, e.bytes);
  changed_.notify_all();
  // Recorded once the device is done with it (the lock is held throughout,
  // so no reader sees the difference): moved, not copied.
  const bool ignored = !junk && ignore_ > 0;
  if (ignored) {
    --ignore_;
  } else {
    std::optional<Bytes> answer = e.kind == RxEvent::Kind::kFrame
                                      ? model_.OnFrame(e.bytes, e.at)
                                      : model_.OnReceptionError(e.uart_code, e.addressee, e.at);
    if (answer) Queue(std::move(*answer), e.at);
    if (!junk && f.hangup_after >= 0 && frames_ >= f.hangup_after) hangup_pending_ = true;
  }
  if (options_.record) received_.push_back(std::move(e));
}

void PtySimulator::Queue(Bytes answer, Micros ready) {
  if (hangup_pending_) return;  // the line is going down
  TimedBytes bytes = line_.Send(std::move(answer), ready);
  if (bytes.empty()) return;
  TxFrame tx;
  tx.wire.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) tx.wire[i] = bytes[i].byte;
  tx.bytes = std::move(bytes);
  tx_.push_back(std::move(tx));
}

bool PtySimulator::Flush(Micros now) {
  while (!tx_.empty()) {
    TxFrame& front = tx_.front();  // never empty: Queue() drops an answer the line swallowed whole
    const size_t n = BurstSize(front.bytes, front.sent, kMostPerWrite);
    if (front.bytes[front.sent + n - 1].at > now) return true;  // not due yet
    const ssize_t w = ::write(master_, front.wire.data() + front.sent, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      if (errno == EINTR) continue;
      tx_.pop_front();  // the line refuses it: the answer is lost, as on a broken wire
      continue;
    }
    front.sent += static_cast<size_t>(w);
    if (static_cast<size_t>(w) < n) return false;
    if (front.sent == front.bytes.size()) {
      ++answers_sent_;
      if (options_.trace) options_.trace("tx", 0, front.wire);
      if (options_.record) sent_.push_back(std::move(front.wire));
      tx_.pop_front();
      changed_.notify_all();
      const int k = options_.line.to_host.hangup_after;
      if (k >= 0 && answers_sent_ >= static_cast<size_t>(k)) hangup_pending_ = true;
    }
  }
  return true;
}

void PtySimulator::HangUp() {
  if (hung_up_) return;
  CloseFd(master_);
  CloseFd(slave_keep_);
  rx_.clear();
  rx_head_ = 0;
  tx_.clear();
  hung_up_ = true;
  changed_.notify_all();
}

Micros PtySimulator::NextDeadline() const {
  Micros d = -1;
  auto take = [&d](Micros t) {
    if (d < 0 || t < d) d = t;
  };
  const bool arriving = rx_head_ < rx_.size();
  if (arriving) {
    // Wake when the bytes on their way make the receiver's next event (a
    // frame completes, say) rather than at every byte or to learn a frame's
    // length: they are taken in then, with their own times. Without one, at
    // the last of them, after which the receiver's own time-out counts.
    const auto next = parser_.NextEvent(rx_.data() + rx_head_, rx_.size() - rx_head_);
    take((next ? *next : rx_.back().at) + reaction_us_);
  }
  if (!tx_.empty()) {
    const TxFrame& front = tx_.front();
    take(front.bytes[front.sent + BurstSize(front.bytes, front.sent, kMostPerWrite) - 1].at);
  }
  // The silence that times out a frame cannot come while its next byte is
  // still on its way: the parser sees that byte's own time when it is fed.
  if (auto p = parser_.Deadline(); p && (!arriving || rx_[rx_head_].at > *p)) take(*p + reaction_us_);
  if (auto m = model_.NextDeadline()) take(*m);
  return d;
}

std::vector<RxEvent> PtySimulator::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<Bytes> PtySimulator::ReceivedFrames() const {
  std::lock_guard lock(mu_);
  std::vector<Bytes> out;
  for (const auto& e : received_)
    if (e.kind == RxEvent::Kind::kFrame) out.push_back(e.bytes);
  return out;
}

std::vector<Bytes> PtySimulator::SentAnswers() const {
  std::lock_guard lock(mu_);
  return sent_;
}

bool PtySimulator::WaitForAnswers(size_t count, int64_t timeout_ms) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return answers_sent_ >= count; });
}

bool PtySimulator::WaitForReceived(size_t count, int64_t timeout_ms) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return events_ >= count; });
}

bool PtySimulator::WaitQuiet(size_t bytes_in, int64_t timeout_ms) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return hung_up_ || (bytes_read_ >= bytes_in && rx_head_ == rx_.size() && !parser_.InFrame() && tx_.empty());
  });
}

bool PtySimulator::HungUp() const {
  std::lock_guard lock(mu_);
  return hung_up_;
}

Bytes PtySimulator::Peek(uint8_t location, uint16_t address, size_t n) const {
  std::lock_guard lock(mu_);
  return model_.PeekRange(location, address, n);
}

void PtySimulator::Poke(uint8_t location, uint16_t address, const Bytes& bytes) {
  std::lock_guard lock(mu_);
  model_.Poke(location, address, bytes);
}

Bytes PtySimulator::Status() const {
  std::lock_guard lock(mu_);
  return model_.PeekStatus(Now());
}

void PtySimulator::WithDevice(const std::function<void(DeviceModel&)>& f) {
  std::lock_guard lock(mu_);
  f(model_);
}

void PtySimulator::CorruptNextAnswerCrcs(int n) {
  std::lock_guard lock(mu_);
  line_.CorruptNextCrcs(n);
}

void PtySimulator::RepeatNextAnswers(int n) {
  std::lock_guard lock(mu_);
  line_.RepeatNextAnswers(n);
}

void PtySimulator::ForeignBeforeNextDataAnswers(int n) {
  std::lock_guard lock(mu_);
  line_.ForeignBeforeNextDataAnswers(n);
}

void PtySimulator::IgnoreNextFrames(int n) {
  std::lock_guard lock(mu_);
  ignore_ += n;
}

void PtySimulator::AnswerNextReadsWithAck(int n) {
  std::lock_guard lock(mu_);
  model_.AnswerReadsWithAck(n);
}

}  // namespace brevlink::sim
