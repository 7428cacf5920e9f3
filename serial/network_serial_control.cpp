#include "serial/network_serial_control.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "serial/input_buffer.h"
#include "serial/port_map.h"
#include "serial/serial_errors.h"
#include "serial/socket_shim.h"
#include "shell/deadline.h"
#include "shell/platform.h"

namespace brevlink {

namespace {

using namespace telnet;

// What the control keeps from the socket at most; beyond it, bytes stay in
// the kernel until the host takes some.
constexpr size_t kMaxBuffered = size_t{1} << 20;

// How long a raw server has, after the connection is made, to turn the
// client away ("in use") before the port counts as open: a few round trips
// of the connect, at least this long.
constexpr int64_t kRawSettleMinMs = 100;
constexpr int64_t kRawSettleMaxMs = 500;

// How long closing waits for the server to take what was sent.
constexpr int64_t kLingerMaxMs = 1000;

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int PollMs(int64_t ms) { return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)); }
int16_t Clamp16(size_t n) { return static_cast<int16_t>(std::min<size_t>(n, 32767)); }

uint8_t ParityCode(char parity) {
  switch (parity) {
    case 'o':
      return 2;
    case 'e':
      return 3;
    case 'm':
      return 4;
    case 's':
      return 5;
    default:
      return 1;
  }
}

// The printable part of what a server said before it closed, for messages.
std::string Said(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    if (s.size() >= 120) break;
    if (b >= 0x20 && b < 0x7F) s.push_back(static_cast<char>(b));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Best effort: a kernel without an option still makes a working link.
using sock::SetOption;
using sock::ssize_t;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

}  // namespace

NetworkSerialControl::~NetworkSerialControl() { Release(false); }

void NetworkSerialControl::CommPort(int16_t port) {
  if (fd_ >= 0) Raise(kErrSerialPortOpen, "port already open");
  if (port <= 0) Raise(kErrSerialInvalidPort, "invalid port number " + std::to_string(port));
  port_ = port;
}

void NetworkSerialControl::InputMode(int32_t mode) { CheckInputMode(mode); }

void NetworkSerialControl::InputLen(int16_t n) {
  CheckInputLen(n);
  input_len_ = n;
}

int NetworkSerialControl::Fd() const {
  if (fd_ >= 0) return fd_;
  if (lost_) Raise(kErrSerialDeviceLost, "connection lost");
  Raise(kErrSerialPortNotOpen, "port not open");
}

void NetworkSerialControl::Release(bool linger) {
  if (fd_ < 0) return;
  if (linger) {
    // Closing with unread input would reset the connection and could throw
    // away the last bytes sent (a hang-up's DTR drop): say we are done, and
    // read until the server closes too, or a short while has passed.
    sock::Shutdown(fd_);
    const Deadline due(std::min(options_.reply_timeout_ms, kLingerMaxMs));
    uint8_t buf[4096];
    for (;;) {
      const ssize_t r = sock::Receive(fd_, buf, sizeof buf);
      if (r > 0) continue;
      if (r == 0) break;
      if (const int err = sock::LastError(); err != EAGAIN && err != EWOULDBLOCK && err != EINTR) break;
      const int64_t left = due.Left();
      if (left <= 0) break;
      pollfd p = sock::PollFor(fd_, POLLIN);
      if (sock::Poll(&p, 1, PollMs(left)) == 0) break;
    }
  }
  sock::Close(fd_);
  fd_ = -1;
  rx_.clear();
  owed_.clear();
  replies_.clear();
  purge_pending_ = false;
  ack_now_ = false;
  emptied_us_ = kNever;
}

void NetworkSerialControl::Lose(const std::string& why) {
  Release(false);
  lost_ = true;
  Raise(kErrSerialDeviceLost, "connection to " + where_ + " lost (" + why + ")");
}

void NetworkSerialControl::Ended(const std::string& why) {
  if (!opening_) Lose(why);
  // The server turned us away while the port was being opened; what it said
  // tells a port held by another client from one it cannot serve.
  const std::string said = Said(rx_);
  Release(false);
  std::string lower = said;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string text = said.empty() ? why : "\"" + said + "\"";
  if (lower.find("in use") != std::string::npos)
    Raise(kErrSerialPortOpen, "the server at " + where_ + " refuses a second client: " + text);
  Raise(kErrSerialInvalidPort, "the server at " + where_ + " closed the connection: " + text);
}

void NetworkSerialControl::Connect(const NetworkAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  sock::Start();
  const int gai = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
#ifdef EAI_SYSTEM
    const std::string why = gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai);
#else
    const std::string why = ::gai_strerror(gai);
#endif
    Raise(kErrSerialInvalidPort, "host name " + address.host + " not resolved: " + why);
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  const Deadline due(options_.connect_timeout_ms);
  int last_err = 0;
  bool timed_out = false;
  for (addrinfo* a = list.get(); a && !timed_out; a = a->ai_next) {
    const int fd = sock::Open(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      last_err = sock::LastError();
      continue;
    }
    int err = 0;
    if (sock::Connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = sock::LastError();
      // Winsock says "would block" where POSIX says "in progress".
      if (err == EINPROGRESS || err == EINTR || err == EWOULDBLOCK) {
        err = 0;
        for (;;) {
          const int64_t left = due.Left();
          pollfd p = sock::PollFor(fd, POLLOUT);
          const int rc = left > 0 ? sock::Poll(&p, 1, PollMs(left)) : 0;
          if (rc < 0 && sock::LastError() == EINTR) continue;
          if (rc < 0) {
            err = sock::LastError();
          } else if (rc == 0) {
            timed_out = true;
          } else {
            err = sock::PendingError(fd);
          }
          break;
        }
      }
    }
    if (err == 0 && !timed_out) {
      fd_ = fd;
      break;
    }
    if (err != 0) last_err = err;
    sock::Close(fd);
  }
  if (fd_ >= 0) {
    SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    if (options_.keepalive_s > 0) {
      SetOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
      SetOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, options_.keepalive_s);
      SetOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, NetworkOptions::kKeepAliveInterval);
      SetOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, NetworkOptions::kKeepAliveProbes);
#ifdef TCP_USER_TIMEOUT
      SetOption(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT,
                (options_.keepalive_s + NetworkOptions::kKeepAliveInterval * NetworkOptions::kKeepAliveProbes) * 1000);
#endif
    }
    return;
  }
  if (timed_out)
    Raise(kErrSerialInvalidPort,
          "connection to " + where_ + " timed out after " + std::to_string(options_.connect_timeout_ms) + " ms");
  if (last_err == ECONNREFUSED) Raise(kErrSerialInvalidPort, "connection to " + where_ + " refused");
  Raise(kErrSerialInvalidPort, "cannot connect to " + where_ + ": " + sock::ErrorText(last_err));
}

void NetworkSerialControl::PortOpen(bool open) {
  if (!open) {
    Release(true);
    lost_ = false;
    return;
  }
  if (fd_ >= 0) Raise(kErrSerialPortOpen, "port already open");
  const LineSettings line = LineSettings::Parse(settings_);
  const NetworkAddress address = NetworkAddress::Parse(PortPath(port_));
  kind_ = address.kind;
  where_ = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) + ":" +
           std::to_string(address.port);
  options_ = NetworkOptions::Load();
  codec_ = TelnetCodec();
  rx_.clear();
  owed_.clear();
  replies_.clear();
  purge_pending_ = false;
  lost_ = false;

  const int64_t started = CurrentPlatform().NowMs();
  Connect(address);
  opening_ = true;
  try {
    if (Telnet()) {
      Handshake(line);
    } else {
      const int64_t settle =
          std::clamp<int64_t>(2 * (CurrentPlatform().NowMs() - started), kRawSettleMinMs, kRawSettleMaxMs);
      (void)WaitFor(settle, [] { return false; });
    }
  } catch (...) {
    opening_ = false;
    Release(false);
    throw;
  }
  opening_ = false;
}

void NetworkSerialControl::Handshake(const LineSettings& line) {
  Send(codec_.Start());
  const bool settled = WaitFor(options_.reply_timeout_ms, [&] {
    return codec_.Us(kComPort) != TelnetCodec::State::WantYes && codec_.Us(kBinary) != TelnetCodec::State::WantYes &&
           codec_.Him(kBinary) != TelnetCodec::State::WantYes;
  });
  if (!settled) Raise(kErrSerialBadSettings, "the server at " + where_ + " does not answer the telnet negotiation");
  if (codec_.Us(kComPort) != TelnetCodec::State::Yes)
    Raise(kErrSerialBadSettings, "the server at " + where_ + " refuses COM-port control (RFC 2217)");
  if (codec_.Us(kBinary) != TelnetCodec::State::Yes || codec_.Him(kBinary) != TelnetCodec::State::Yes)
    Raise(kErrSerialBadSettings, "the server at " + where_ + " refuses binary transmission");
  ApplySettings(line);
  SendDtr();
}

void NetworkSerialControl::ApplySettings(const LineSettings& line) {
  struct Ask {
    uint8_t code;
    std::vector<uint8_t> value;
    const char* what;
  };
  const auto r = static_cast<uint32_t>(line.rate);
  const Ask asks[] = {
      {kSetBaudRate,
       {static_cast<uint8_t>(r >> 24), static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8),
        static_cast<uint8_t>(r)},
       "rate"},
      {kSetDataSize, {static_cast<uint8_t>(line.data_bits)}, "data bits"},
      {kSetParity, {ParityCode(line.parity)}, "parity"},
      {kSetStopSize, {static_cast<uint8_t>(line.stop_bits)}, "stop bits"},
  };
  std::vector<uint8_t> out;
  for (const Ask& a : asks) {
    replies_.erase(static_cast<uint8_t>(a.code + kServerReply));
    TelnetCodec::ComPortCommand(a.code, a.value, out);
  }
  Send(out);
  const auto confirmed = [&](const Ask& a) { return replies_.contains(static_cast<uint8_t>(a.code + kServerReply)); };
  (void)WaitFor(options_.reply_timeout_ms, [&] { return std::all_of(std::begin(asks), std::end(asks), confirmed); });
  for (const Ask& a : asks) {
    const auto it = replies_.find(static_cast<uint8_t>(a.code + kServerReply));
    if (it == replies_.end())
      Raise(kErrSerialBadSettings, std::string("the server at ") + where_ + " did not confirm the " + a.what);
    if (it->second != a.value)
      Raise(kErrSerialBadSettings, std::string("the server at ") + where_ + " applied other " + a.what + " than asked");
  }
}

void NetworkSerialControl::SendDtr() {
  // A server whose port has no modem lines (a pty behind ser2net) does not
  // confirm this; nothing waits for it.
  std::vector<uint8_t> out;
  const uint8_t value[] = {dtr_ ? kControlDtrOn : kControlDtrOff};
  TelnetCodec::ComPortCommand(kSetControl, value, out);
  Send(out);
}

void NetworkSerialControl::Settings(const std::string& text) {
  const LineSettings line = LineSettings::Parse(text);
  if (fd_ >= 0 && Telnet()) ApplySettings(line);
  settings_ = text;
  rate_ = line.rate;
}

void NetworkSerialControl::RTSEnable(bool on) {
  if (fd_ < 0 || !Telnet()) return;
  std::vector<uint8_t> out;
  const uint8_t value[] = {on ? kControlRtsOn : kControlRtsOff};
  TelnetCodec::ComPortCommand(kSetControl, value, out);
  Send(out);
}

void NetworkSerialControl::DTREnable(bool on) {
  dtr_ = on;
  if (fd_ >= 0 && Telnet()) SendDtr();
}

void NetworkSerialControl::PurgeInput() {
  // Sent in front of the next frame rather than alone: one segment less, and
  // the purge still reaches the server before the frame it clears the way for.
  if (fd_ >= 0 && Telnet()) purge_pending_ = true;
}

bool NetworkSerialControl::Receive(std::string& why) {
  uint8_t buf[16384];
  emptied_us_ = kNever;
  while (rx_.size() < kMaxBuffered) {
    const ssize_t r = sock::Receive(fd_, buf, sizeof buf);
    if (r > 0) {
      const std::span<const uint8_t> in(buf, static_cast<size_t>(r));
      if (Telnet()) {
        codec_.Receive(in, rx_, owed_);
        for (ComPortReply& reply : codec_.Replies()) replies_[reply.code] = std::move(reply.value);
        codec_.Replies().clear();
      } else {
        rx_.insert(rx_.end(), in.begin(), in.end());
      }
      // Outside a wait, the host looks again by itself, perhaps after a
      // sleep of its own: the rest of an answer must not wait on our
      // acknowledgement meanwhile. A wait sees to it itself, after its nap.
      if (!waiting_) AckNow();
      // A short read took everything the kernel held.
      if (static_cast<size_t>(r) < sizeof buf) {
        emptied_us_ = NowUs();
        return true;
      }
    } else if (r == 0) {
      why = "closed by the server";
      return false;
    } else if (const int err = sock::LastError(); err == EAGAIN || err == EWOULDBLOCK) {
      emptied_us_ = NowUs();
      return true;
    } else if (err != EINTR) {
      why = sock::ErrorText(err);
      return false;
    }
  }
  return true;
}

bool NetworkSerialControl::Fresh() const { return emptied_us_ != kNever && NowUs() - emptied_us_ < kFreshUs; }

void NetworkSerialControl::AckNow() {
  // A server that sends with Nagle's algorithm (as ser2net does) holds the
  // rest of an answer back until it has our acknowledgement, which the
  // kernel delays by up to 40 ms while the connection looks interactive (we
  // sent something shortly after the last input). The flag ends that and
  // sends an acknowledgement that is due; the kernel sets it back by itself
  // at our next send. Windows has no such flag.
  if (ack_now_) return;
  ack_now_ = true;
#ifdef TCP_QUICKACK
  SetOption(fd_, IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
}

void NetworkSerialControl::Pull() {
  (void)Fd();
  std::string why;
  if (!Receive(why)) Ended(why);
  if (!owed_.empty()) Send({});
}

template <typename Done>
bool NetworkSerialControl::WaitFor(int64_t ms, Done done) {
  const Deadline due(ms);
  Pull();
  for (;;) {
    if (done()) return true;
    const int64_t left = due.Left();
    if (left <= 0 || rx_.size() >= kMaxBuffered) return false;
    pollfd p = sock::PollFor(fd_, POLLIN);
    const int rc = sock::Poll(&p, 1, PollMs(left));
    if (rc < 0 && sock::LastError() != EINTR) RaiseSerialErrno(sock::LastError(), SerialStep::Transfer, "poll");
    Pull();
    if (rc == 0) return done();
  }
}

void NetworkSerialControl::Send(const std::vector<uint8_t>& bytes) {
  const int fd = Fd();
  std::vector<uint8_t> joined;
  const std::vector<uint8_t>* out = &bytes;
  if (!owed_.empty()) {
    joined = std::move(owed_);
    owed_.clear();
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    out = &joined;
  }
  size_t off = 0;
  std::optional<Deadline> stall;
  while (off < out->size()) {
    const ssize_t w = sock::Send(fd, out->data() + off, out->size() - off);
    const int err = w < 0 ? sock::LastError() : 0;
    if (w > 0) {
      off += static_cast<size_t>(w);
      stall.reset();
      ack_now_ = false;
      continue;
    }
    if (w < 0 && err == EINTR) continue;
    if (w < 0 && err != EAGAIN && err != EWOULDBLOCK) {
      // What the server said before it closed may still be waiting: while
      // opening, it tells "in use" from other refusals.
      const std::string why = sock::ErrorText(err);
      std::string ignored;
      (void)Receive(ignored);
      Ended(why);
    }
    // The server takes no more for now. Its answers are read meanwhile, so
    // that it never waits on us while we wait on it. As long as the rest
    // needs on the line twice over plus a second, like a local port.
    const int64_t rest_ms = static_cast<int64_t>(out->size() - off) * 10000 / std::max<int32_t>(rate_, 1);
    if (!stall) stall.emplace(2 * rest_ms + 1000);
    const int64_t left = stall->Left();
    if (left <= 0) Raise(kErrOutputStalled, "output stalled");
    // Input is read meanwhile only while there is room for it; a full buffer
    // would wake the poll at once, again and again.
    const auto events = static_cast<short>(rx_.size() < kMaxBuffered ? POLLOUT | POLLIN : POLLOUT);
    pollfd p = sock::PollFor(fd, events);
    const int rc = sock::Poll(&p, 1, PollMs(left));
    if (rc < 0 && sock::LastError() != EINTR) RaiseSerialErrno(sock::LastError(), SerialStep::Transfer, "poll");
    if (rc == 0) Raise(kErrOutputStalled, "output stalled");
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      std::string why;
      if (!Receive(why)) Ended(why);
    }
  }
}

TB NetworkSerialControl::Input() {
  if (InputWantsMore(rx_, input_len_) && !Fresh()) Pull();
  return TakeInput(rx_, input_len_);
}

void NetworkSerialControl::Output(const TB& bytes) {
  (void)Fd();
  const auto total = static_cast<size_t>(bytes.Count());  // 9 for an array without bounds
  std::vector<uint8_t> out;
  if (Telnet()) {
    if (purge_pending_) {
      const uint8_t value[] = {kPurgeReceiveBuffer};
      TelnetCodec::ComPortCommand(kPurgeData, value, out);
    }
    TelnetCodec::Escape({bytes.data(), total}, out);
  } else {
    out.assign(bytes.data(), bytes.data() + total);
  }
  Send(out);
  purge_pending_ = false;
}

int16_t NetworkSerialControl::InBufferCount() {
  if (Fresh()) {
    (void)Fd();
  } else {
    Pull();
  }
  return Clamp16(rx_.size());
}

int16_t NetworkSerialControl::OutBufferCount() {
  const int fd = Fd();
  int queued = 0;
  if (!sock::Unsent(fd, &queued)) RaiseSerialErrno(errno, SerialStep::Transfer, "SIOCOUTQNSD");
  return Clamp16(static_cast<size_t>(std::max(queued, 0)));
}

bool NetworkSerialControl::WaitInput(int32_t count, int64_t ms) {
  const auto want = static_cast<size_t>(std::max(count, 0));
  if (rx_.size() >= want) return true;
  const Deadline due(ms);
  const int fd = Fd();
  waiting_ = true;
  struct Done {
    bool& waiting;
    ~Done() { waiting = false; }
  } done{waiting_};
  // With part of the answer in, the nap below needs to know how much; with
  // none, the poll sees what the socket holds.
  if (!rx_.empty() && !Fresh()) Pull();
  bool napped = false;
  for (;;) {
    if (rx_.size() >= want) break;
    const int64_t left = due.Left();
    // Once an answer is arriving, the server passes it on as its own line
    // delivers it. The rest cannot come sooner than that line carries it,
    // so sleep once for its line time less one character; the server
    // meanwhile gathers the rest behind the piece we have not acknowledged
    // yet. The read after the nap acknowledges it (AckNow() lets the kernel
    // do so on a read; set only now, it cannot acknowledge the first piece
    // early, which would let a piece more come on its own), and the server
    // sends what it gathered at once: on the same machine before that read
    // returns, so look once more before waiting. The thread wakes once per answer instead of once per segment.
    // Real time, like the poll, and within the deadline.
    if (!napped && !rx_.empty()) {
      napped = true;
      const auto rest = static_cast<int64_t>(want - rx_.size()) - 1;
      const int64_t nap_us = std::min(rest * 10'000'000 / std::max<int32_t>(rate_, 1), left * 1000);
      if (nap_us > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(nap_us));
        AckNow();
        const size_t before = rx_.size();
        Pull();
        if (rx_.size() > before && rx_.size() < want) Pull();
        continue;
      }
    }
    if (left <= 0 || rx_.size() >= kMaxBuffered) {
      // The last word on the count before the time is up.
      if (!Fresh()) Pull();
      break;
    }
    // While the thread blocks, nothing the server holds back may wait on an
    // acknowledgement of ours.
    AckNow();
    pollfd p = sock::PollFor(fd, POLLIN);
    const int rc = sock::Poll(&p, 1, PollMs(left));
    if (rc < 0 && sock::LastError() != EINTR) RaiseSerialErrno(sock::LastError(), SerialStep::Transfer, "poll");
    Pull();
    // Past the deadline, what came in by then still counts.
    if (rc == 0) break;
  }
  return rx_.size() >= want;
}

bool NetworkSerialControl::WaitOutputDrained(int64_t ms) {
  // The socket gives no wake-up when the server has acknowledged everything:
  // look, then sleep, doubling the pause up to 50 ms while bytes remain.
  const Deadline due(ms);
  int64_t pause = 1;
  for (;;) {
    if (OutBufferCount() == 0) return true;
    const int64_t left = due.Left();
    if (left <= 0) return false;
    CurrentPlatform().SleepMs(std::min(pause, left));
    pause = std::min<int64_t>(pause * 2, 50);
  }
}

}  // namespace brevlink
