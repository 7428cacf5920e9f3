#include "bench/pty_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <deque>
#include <latch>
#include <memory>
#include <thread>

#include "bench/bench_rig.h"
#include "sim/line.h"

namespace brevlink::bench {

namespace {

using sim::Micros;

Micros NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Longer than this for an acknowledgement that is due within milliseconds
// means the link is broken.
constexpr int kStuckMs = 1000;

// The device's side: takes frames off the terminal as they arrive, stamps
// their bytes with the simulated line's own clock, and writes each
// acknowledgement in one piece once its last character is due: the frame's
// last byte, the simulator's turnaround, then 16 characters. It stops after
// the last acknowledgement, or when the host closes its side.
void Answer(int fd, uint32_t rate, size_t chunks) {
  sim::CharClock rx(rate);
  sim::CharClock tx(rate);
  const Micros turnaround = rate == 0 ? 0 : sim::LineOptions{}.turnaround_us;
  const uint8_t ack[kFloorAckBytes] = {0xAA};
  uint8_t buf[4096];
  std::deque<Micros> due;
  size_t in_frame = 0;
  size_t answered = 0;
  while (answered < chunks) {
    const Micros now = NowUs();
    while (!due.empty() && due.front() <= now) {
      if (::write(fd, ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) return;  // the host then times out
      due.pop_front();
      ++answered;
    }
    if (answered >= chunks) return;
    timespec ts{};
    timespec* timeout = nullptr;
    if (!due.empty()) {
      const Micros wait = due.front() - NowUs();
      if (wait > 0) {
        ts.tv_sec = static_cast<time_t>(wait / 1000000);
        ts.tv_nsec = static_cast<long>(wait % 1000000) * 1000;
      }
      timeout = &ts;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::ppoll(&p, 1, timeout, nullptr);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    if (p.revents & POLLIN) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) continue;
      const Micros at = NowUs();
      for (ssize_t i = 0; i < n; ++i) {
        const Micros end = rx.Next(at);
        if (++in_frame < kFloorFrameBytes) continue;
        in_frame = 0;
        Micros last = end;
        for (size_t k = 0; k < kFloorAckBytes; ++k) last = tx.Next(end + turnaround);
        due.push_back(last);
      }
    } else if (p.revents & (POLLHUP | POLLERR)) {
      return;
    }
  }
}

// A raw pseudo-terminal pair with its partner thread answering on the
// master side; the slave side is the host's.
class BarePair {
 public:
  BarePair(uint32_t rate, size_t chunks) {
    partner_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (partner_fd_ < 0) return;
    char name[PATH_MAX];
    if (::grantpt(partner_fd_) != 0 || ::unlockpt(partner_fd_) != 0 || ::ptsname_r(partner_fd_, name, sizeof name) != 0)
      return;
    host_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (host_fd_ < 0) return;
    termios t{};
    if (::tcgetattr(host_fd_, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(host_fd_, TCSANOW, &t) != 0) return;
    if (::fcntl(partner_fd_, F_SETFL, ::fcntl(partner_fd_, F_GETFL) | O_NONBLOCK) != 0) return;
    // The slave is open before the partner polls: an unopened slave reads as
    // a hang-up on the master.
    partner_ = std::thread(Answer, partner_fd_, rate, chunks);
  }
  ~BarePair() {
    // Closing the host's side wakes a partner still waiting for frames.
    if (host_fd_ >= 0) ::close(host_fd_);
    if (partner_.joinable()) partner_.join();
    if (partner_fd_ >= 0) ::close(partner_fd_);
  }
  BarePair(const BarePair&) = delete;
  BarePair& operator=(const BarePair&) = delete;

  bool opened() const { return partner_.joinable(); }
  int host_fd() const { return host_fd_; }

 private:
  int partner_fd_ = -1;
  int host_fd_ = -1;
  std::thread partner_;
};

// The host's side of a late-checked upload's steady state: write frame k,
// then wait for the acknowledgement of frame k - 1 and read it; at the end
// the last acknowledgement. Nothing else: no frame building, no checks.
class BareHost {
 public:
  explicit BareHost(int fd) : fd_(fd) {
    for (size_t i = 0; i < kFloorFrameBytes; ++i) frame_[i] = static_cast<uint8_t>(i);
  }

  FloorResult Run(size_t chunks) {
    FloorResult r;
    r.start = NowSeconds();
    const double cpu0 = ThreadCpuMs();
    bool ok = true;
    for (size_t k = 0; k < chunks && ok; ++k) ok = Send() && (k == 0 || AcksUpTo(k));
    ok = ok && AcksUpTo(chunks);
    r.cpu_ms = ThreadCpuMs() - cpu0;
    r.end = NowSeconds();
    r.seconds = r.end - r.start;
    r.ok = ok && acked_bytes_ == chunks * kFloorAckBytes;
    r.chunks = acked_bytes_ / kFloorAckBytes;
    r.writes = writes_;
    r.polls = polls_;
    r.reads = reads_;
    r.empty_reads = empty_reads_;
    return r;
  }

 private:
  bool Wait(short events) {
    pollfd p{fd_, events, 0};
    int r;
    do {
      ++polls_;
      r = ::poll(&p, 1, kStuckMs);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & events) != 0;
  }

  bool Send() {
    size_t off = 0;
    while (off < kFloorFrameBytes) {
      ++writes_;
      const ssize_t n = ::write(fd_, frame_ + off, kFloorFrameBytes - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!Wait(POLLOUT)) return false;
      } else if (n == 0 || errno != EINTR) {
        return false;
      }
    }
    return true;
  }

  // Until the acknowledgements of the first `frames` frames are in.
  bool AcksUpTo(size_t frames) {
    while (acked_bytes_ < frames * kFloorAckBytes) {
      if (!Wait(POLLIN)) return false;
      const ssize_t n = ::read(fd_, in_, sizeof in_);
      if (n > 0) {
        ++reads_;
        acked_bytes_ += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++empty_reads_;
      } else {
        ++reads_;
        return false;
      }
    }
    return true;
  }

  int fd_;
  uint8_t frame_[kFloorFrameBytes];
  uint8_t in_[4096];
  size_t acked_bytes_ = 0;
  uint64_t writes_ = 0;
  uint64_t polls_ = 0;
  uint64_t reads_ = 0;
  uint64_t empty_reads_ = 0;
};

}  // namespace

FloorResult BareLink(uint32_t rate, size_t chunks) {
  BarePair pair(rate, chunks);
  if (!pair.opened()) return {};
  BareHost host(pair.host_fd());
  const double all0 = ProcessCpuMs();
  FloorResult r = host.Run(chunks);
  r.process_cpu_ms = ProcessCpuMs() - all0;
  return r;
}

BareLinksAtOnce BareLinks(int n, uint32_t rate, size_t chunks) {
  BareLinksAtOnce u;
  u.results.resize(static_cast<size_t>(n));
  std::vector<std::unique_ptr<BarePair>> pairs;
  for (int k = 0; k < n; ++k) pairs.push_back(std::make_unique<BarePair>(rate, chunks));
  std::latch ready(n + 1);
  std::latch done(n + 1);
  std::vector<std::thread> hosts;
  for (size_t k = 0; k < pairs.size(); ++k) {
    hosts.emplace_back([&, k] {
      ready.arrive_and_wait();
      if (pairs[k]->opened()) u.results[k] = BareHost(pairs[k]->host_fd()).Run(chunks);
      done.count_down();
    });
  }
  ready.arrive_and_wait();
  const double all0 = ProcessCpuMs();
  done.arrive_and_wait();
  u.process_cpu_ms = ProcessCpuMs() - all0;
  for (auto& t : hosts) t.join();
  return u;
}

}  // namespace brevlink::bench
