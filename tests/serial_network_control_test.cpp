// The network serial control against a small RFC 2217 server of the test's
// own, where what reaches the server must be seen (the order of settings,
// DTR, purges) or the server must misbehave; and the open failures, each
// with its reason.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "serial/serial_errors.h"
#include "serial/settings_store.h"
#include "serial/telnet_codec.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_host.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;
constexpr int32_t kCannotOpen = static_cast<int32_t>(0x80042001);
constexpr int kData = -1, kClosed = -2;

struct Event {
  int code;  // a COM-port command, kData or kClosed
  Bytes bytes;
  bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) {
  *os << (e.code == kData ? "data" : e.code == kClosed ? "closed" : "command " + std::to_string(e.code)) << " {";
  for (uint8_t b : e.bytes) *os << ' ' << static_cast<int>(b);
  *os << " }";
}

// A listening socket on 127.0.0.1 (or ::1); -1 when the family has no loopback.
int ListenOnLoopback(int backlog, uint16_t& port, int family = AF_INET) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage st{};
  socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&st);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&st);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
  }
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&st), len) != 0) {
    EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  EXPECT_EQ(::listen(fd, backlog), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&st), &len), 0);
  port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&st)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&st)->sin6_port);
  return fd;
}

// Agrees to everything the client asks, answers each COM-port command with
// what `reply` gives (nothing for nullopt) and records what came, in order.
class FakeComPortServer {
 public:
  using Reply = std::function<std::optional<Bytes>(uint8_t code, const Bytes& value)>;
  static std::optional<Bytes> Confirm(uint8_t, const Bytes& value) { return value; }

  explicit FakeComPortServer(Reply reply = Confirm, int family = AF_INET) : reply_(std::move(reply)) {
    listen_ = ListenOnLoopback(4, port_, family);
    if (listen_ < 0) return;
    EXPECT_EQ(::pipe(stop_), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeComPortServer() {
    if (listen_ < 0) return;
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listen_, stop_[0], stop_[1]}) ::close(fd);
  }
  bool listening() const { return listen_ >= 0; }
  uint16_t port() const { return port_; }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  void SetReply(Reply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  // Blocks until `n` events are recorded (5 s at most); all of them.
  std::vector<Event> WaitEvents(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= n; });
    return events_;
  }
  // Blocks until the record is `expected` (5 s at most); the record.
  std::vector<Event> Await(const std::vector<Event>& expected) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return events_ == expected; });
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  void Record(Event e) {
    std::lock_guard lock(mu_);
    if (e.code == kData && !events_.empty() && events_.back().code == kData) {
      events_.back().bytes.insert(events_.back().bytes.end(), e.bytes.begin(), e.bytes.end());
    } else {
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }
  bool Wait(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    ::poll(p, 2, -1);
    return (p[1].revents & POLLIN) == 0;
  }
  void Serve() {
    while (Wait(listen_)) {
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      const Bytes hello{kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, 3, kIac, kDo, 3};
      (void)!::send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
      TelnetCodec parse;  // the client's commands come out as its "replies"
      bool open = true;
      while (open && Wait(c)) {
        uint8_t buf[4096];
        const ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) {
          Record({kClosed, {}});
          break;
        }
        // A byte at a time, so that data and commands are recorded in the
        // order they came in.
        for (ssize_t i = 0; i < r && open; ++i) {
          Bytes data, ignored;
          parse.Receive(std::span<const uint8_t>(buf + i, 1), data, ignored);
          if (!data.empty()) Record({kData, data});
          for (const ComPortReply& cmd : parse.Replies()) {
            Record({cmd.code, cmd.value});
            std::optional<Bytes> answer;
            {
              std::lock_guard lock(mu_);
              answer = reply_(cmd.code, cmd.value);
            }
            if (!answer) continue;
            Bytes out;
            TelnetCodec::ComPortCommand(static_cast<uint8_t>(cmd.code + kServerReply), *answer, out);
            open = ::send(c, out.data(), out.size(), MSG_NOSIGNAL) > 0;
          }
          parse.Replies().clear();
        }
      }
      ::close(c);
    }
  }

  Reply reply_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

std::vector<Event> Commands(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.code >= 0) out.push_back(e);
  return out;
}

class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini"));
    SettingsStore::Put("Network", "ReplyTimeout", "300");
    SettingsStore::Put("Network", "ConnectTimeout", "300");
    proto_ = Protocole::Create();
    proto_->Upgrade(host_.host());
    com_ = proto_->Com;
  }
  void TearDown() override { proto_->Destroy(); }
  void Map(const std::string& name) { env_.Set("BREVLINK_COM7", name); }
  // The control's own failure on opening port 7: number and message.
  std::pair<int32_t, std::string> OpenFailure() {
    try {
      com_->Control()->CommPort(7);
      com_->Control()->PortOpen(true);
    } catch (const RuntimeError& e) {
      return {e.number(), e.what()};
    }
    return {0, ""};
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  test::RecordingHost host_;
  std::shared_ptr<Protocole> proto_;
  std::shared_ptr<ComPort> com_;
};

TEST_F(NetworkPort, OpenSendsTheSettingsInOrderThenDtrAndAHangUpDropsDtrAfterItsBytes) {
  FakeComPortServer server;
  Map(server.url());
  SettingsStore::Put("User", "Communication Port", "7");
  ASSERT_EQ(com_->ComOpen(), 0);
  const std::vector<Event> opened{{kSetBaudRate, {0x00, 0x01, 0xC2, 0x00}},
                                  {kSetDataSize, {8}},
                                  {kSetParity, {1}},
                                  {kSetStopSize, {1}},
                                  {kSetControl, {kControlDtrOn}}};
  EXPECT_EQ(Commands(server.WaitEvents(5)), opened);

  server.Clear();
  SettingsStore::Put("User", "Communication Port", "1");
  com_->bModemConnected = true;
  EXPECT_EQ(com_->ComClose(), 0);
  // The input flush of the close purges the server too.
  const std::vector<Event> hung_up{{kPurgeData, {kPurgeReceiveBuffer}},
                                   {kData, {'+', '+', '+', 'A', 'T', 'H', '\r'}},
                                   {kSetControl, {kControlDtrOff}},
                                   {kClosed, {}}};
  EXPECT_EQ(server.Await(hung_up), hung_up);
  EXPECT_EQ(SettingsStore::Get("User", "Communication Port"), "1") << "a hang-up stores nothing";
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(NetworkPort, TheInputFlushPurgesTheServerInFrontOfTheFrameAndAKeptInputDoesNot) {
  FakeComPortServer server;
  Map(server.url());
  com_->LetComPort(7);
  ASSERT_EQ(com_->GetComPort(), 7);
  (void)server.WaitEvents(5);
  server.Clear();

  TB frame{0xAA, 0xFF, 0x01, 0xFF, 0xFF};
  EXPECT_EQ(com_->ComEnvoi(frame, true), 0);
  const std::vector<Event> flushed{{kPurgeData, {kPurgeReceiveBuffer}}, {kData, frame.bytes()}};
  EXPECT_EQ(server.Await(flushed), flushed);
  server.Clear();
  EXPECT_EQ(com_->ComEnvoi(frame, false), 0);
  const std::vector<Event> kept{{kData, frame.bytes()}};
  EXPECT_EQ(server.Await(kept), kept);
}

TEST_F(NetworkPort, ASettingTheServerDoesNotConfirmAsAskedIsASettingsFailure) {
  struct Case {
    const char* name;
    FakeComPortServer::Reply reply;
  } cases[] = {
      {"another rate",
       [](uint8_t code, const Bytes& v) -> std::optional<Bytes> {
         return code == kSetBaudRate ? Bytes{0, 0, 0x25, 0x80} : v;
       }},
      {"no answer on parity",
       [](uint8_t code, const Bytes& v) -> std::optional<Bytes> {
         if (code == kSetParity) return std::nullopt;
         return v;
       }},
      {"one stop bit for two",
       [](uint8_t code, const Bytes& v) -> std::optional<Bytes> { return code == kSetStopSize ? Bytes{1} : v; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComPortServer server(c.reply);
    Map(server.url());
    com_->Control()->Settings("115200,n,8,2");
    EXPECT_EQ(OpenFailure().first, kErrSerialBadSettings);
    EXPECT_FALSE(com_->Control()->PortOpen());
  }

  // While open: the let of BaudRate keeps the old text, as on a local port.
  FakeComPortServer server;
  Map(server.url());
  com_->Control()->Settings("115200,n,8,1");
  com_->LetComPort(7);
  ASSERT_EQ(com_->GetComPort(), 7);
  server.SetReply([](uint8_t code, const Bytes& v) -> std::optional<Bytes> {
    return code == kSetBaudRate ? Bytes{0, 1, 0xC2, 0} : v;
  });
  com_->BaudRate(57600);
  EXPECT_EQ(com_->Settings(), "115200,n,8,1");
  EXPECT_TRUE(com_->Control()->PortOpen());
  server.SetReply(FakeComPortServer::Confirm);
  com_->BaudRate(57600);
  EXPECT_EQ(com_->Settings(), "57600,n,8,1");
}

TEST_F(NetworkPort, OpenFailuresSayWhyAndComOpenGivesTheCannotOpenNumber) {
  uint16_t closed_port = 0;
  ::close(ListenOnLoopback(1, closed_port));
  // A server whose backlog is full: the connect is never answered.
  uint16_t full_port = 0;
  const int full = ListenOnLoopback(0, full_port);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(full_port);
  (void)::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);

  struct Case {
    std::string name;
    int32_t number;
    const char* reason;
  } cases[] = {
      {"rfc2217://no-such-host.invalid:4001", kErrSerialInvalidPort, "not resolved"},
      {"socket://127.0.0.1:" + std::to_string(closed_port), kErrSerialInvalidPort, "refused"},
      {"rfc2217://127.0.0.1:" + std::to_string(full_port), kErrSerialInvalidPort, "timed out after 300 ms"},
      {"rfc2217://127.0.0.1", kErrSerialInvalidPort, "no :PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map(c.name);
    const auto started = std::chrono::steady_clock::now();
    const auto [number, message] = OpenFailure();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(number, c.number);
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_LT(ms, 2000);
    host_.reports.clear();
    EXPECT_EQ(com_->ComOpen(), kCannotOpen);
    EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{kCannotOpen});
    EXPECT_EQ(com_->TestCom(7), 2) << "discovery leaves it out";
  }
  ::close(filler);
  ::close(full);
}

// A host name is looked up and each of its addresses tried in turn
// ("localhost" may give ::1 first, where nobody listens); an IPv6 address
// goes in brackets.
TEST_F(NetworkPort, HostNamesAndBracketedIpv6AddressesConnect) {
  FakeComPortServer v4;
  Map("rfc2217://localhost:" + std::to_string(v4.port()));
  com_->LetComPort(7);
  EXPECT_EQ(com_->GetComPort(), 7) << com_->TestCom(7);
  EXPECT_EQ(Commands(v4.WaitEvents(5)).size(), 5u);
  EXPECT_EQ(com_->ComClose(), 0);

  FakeComPortServer v6(FakeComPortServer::Confirm, AF_INET6);
  if (!v6.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  Map("rfc2217://[::1]:" + std::to_string(v6.port()));
  com_->LetComPort(7);
  EXPECT_EQ(com_->GetComPort(), 7);
  EXPECT_EQ(Commands(v6.WaitEvents(5)).size(), 5u);
  EXPECT_TRUE(host_.reports.empty());
}

// The same port object moves between a network name and a local device: the
// state a port carries (here its settings) follows it.
TEST_F(NetworkPort, OnePortMovesBetweenNetworkAndLocalNamesWithItsSettings) {
  FakeComPortServer server;
  test::PtyPair pty;
  Map(server.url());
  com_->LetComPort(7);
  ASSERT_EQ(com_->GetComPort(), 7);
  com_->BaudRate(57600);
  ASSERT_EQ(com_->Settings(), "57600,n,8,1");
  const std::vector<Event> rate{{kSetBaudRate, {0x00, 0x00, 0xE1, 0x00}}};
  EXPECT_EQ(Commands(server.WaitEvents(9)).at(5), rate[0]);

  Map(pty.slave_path());
  com_->LetComPort(7);
  ASSERT_EQ(com_->GetComPort(), 7);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master_fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B57600);
  EXPECT_EQ(server.WaitEvents(10).back().code, kClosed);

  Map(server.url());
  com_->LetComPort(7);
  EXPECT_EQ(com_->GetComPort(), 7);
  EXPECT_TRUE(host_.reports.empty());
}

// A server the test drives by hand once the port is open: it agrees to the
// handshake and confirms every setting, then hands the connection over.
class HandOverServer {
 public:
  HandOverServer() { listen_ = ListenOnLoopback(1, port_); }
  ~HandOverServer() {
    if (conn_ >= 0) ::close(conn_);
    if (listen_ >= 0) ::close(listen_);
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // Opens `control` on port 7 (mapped to url()); the server's socket.
  int Open(SerialControl& control) {
    std::thread serve([this] {
      conn_ = ::accept(listen_, nullptr, nullptr);
      const Bytes hello{kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, 3, kIac, kDo, 3};
      (void)!::send(conn_, hello.data(), hello.size(), MSG_NOSIGNAL);
      TelnetCodec parse;
      for (bool dtr = false; !dtr;) {
        uint8_t buf[512];
        const ssize_t r = ::recv(conn_, buf, sizeof buf, 0);
        if (r <= 0) return;
        Bytes data, ignored;
        parse.Receive(std::span<const uint8_t>(buf, static_cast<size_t>(r)), data, ignored);
        for (const ComPortReply& cmd : parse.Replies()) {
          dtr = dtr || cmd.code == kSetControl;
          if (cmd.code == kSetControl) continue;
          Bytes out;
          TelnetCodec::ComPortCommand(static_cast<uint8_t>(cmd.code + kServerReply), cmd.value, out);
          (void)!::send(conn_, out.data(), out.size(), MSG_NOSIGNAL);
        }
        parse.Replies().clear();
      }
    });
    control.CommPort(7);
    control.PortOpen(true);
    serve.join();
    return conn_;
  }
  // Closes the connection; `reset`: with a reset instead of an orderly end.
  void HangUp(bool reset) {
    if (reset) {
      const linger l{1, 0};
      ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(conn_);
    conn_ = -1;
  }
  void Send(const Bytes& b) const { EXPECT_EQ(::send(conn_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  // What the client sent within `ms`, as it came.
  Bytes Received(size_t n, int ms) const {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{conn_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t buf[256];
      const ssize_t r = ::recv(conn_, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

class NetworkData : public NetworkPort {
 protected:
  void SetUp() override {
    NetworkPort::SetUp();
    Map(server_.url());
    control_ = com_->Control();
    control_->Settings("300,n,8,1");  // slow: the rest of an answer has a long line time
    ASSERT_GE(server_.Open(*control_), 0);
  }
  HandOverServer server_;
  std::shared_ptr<SerialControl> control_;
};

// A server that asks something mid-session and waits for the answer before
// it sends more: the answer goes out while the host only waits for input.
TEST_F(NetworkData, NegotiationAnswersGoOutWhileTheHostOnlyWaits) {
  server_.Send({kIac, kDo, 24});  // terminal type: refused
  EXPECT_FALSE(control_->WaitInput(1, 50));
  EXPECT_EQ(server_.Received(3, 2000), (Bytes{kIac, kWont, 24}));
  server_.Send({1, 2, 3});
  EXPECT_TRUE(control_->WaitInput(3, 2000));
}

// The count is line bytes: an escaped 0xFF is one, and nothing is left once
// Input() took everything.
TEST_F(NetworkData, TheCountIsWhatIsLeftToTake) {
  server_.Send({0x10, kIac, kIac, 0x20, kIac, kIac});
  ASSERT_TRUE(control_->WaitInput(4, 2000));
  EXPECT_EQ(control_->InBufferCount(), 4);
  EXPECT_EQ(control_->Input().bytes(), (Bytes{0x10, kIac, 0x20, kIac}));
  EXPECT_EQ(control_->InBufferCount(), 0);
  EXPECT_FALSE(control_->WaitInput(1, 20));
  server_.Send({0x30});
  ASSERT_TRUE(control_->WaitInput(1, 2000));
  EXPECT_EQ(control_->InBufferCount(), 1);
  // A host that only counts, with sleeps of its own, sees what comes next.
  server_.Send({0x31, 0x32});
  for (int i = 0; i < 400 && control_->InBufferCount() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(control_->InBufferCount(), 3);
}

// An answer whose rest comes in while the host sleeps through the limit
// (at 300 baud the rest's line time is longer than the limit) counts as
// come: what is there at the deadline is taken in before it gives up.
TEST_F(NetworkData, AnAnswerCompleteAtTheLimitIsNoTimeOut) {
  server_.Send(Bytes(8, 0x55));
  ASSERT_TRUE(control_->WaitInput(8, 2000));
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server_.Send(Bytes(8, 0x66));
  });
  EXPECT_TRUE(control_->WaitInput(16, 150));
  rest.join();
  EXPECT_EQ(control_->InBufferCount(), 16);
}

// A server that sends with Nagle's algorithm (as ser2net does) passes an
// answer on in the pieces its line delivers, and holds each piece back
// until the last one is acknowledged. The host acknowledges while it waits
// for the rest, after every request it sends (which makes the kernel delay
// acknowledgements again): each answer takes its line time, not the
// kernel's 40 ms delayed acknowledgement per piece.
TEST_F(NetworkPort, AnAnswerHeldBackUntilAcknowledgedComesInItsLineTime) {
  HandOverServer server;
  Map(server.url());
  auto control = com_->Control();
  control->Settings("115200,n,8,1");
  const int fd = server.Open(*control);
  ASSERT_GE(fd, 0);
  constexpr int kRounds = 12, kPieces = 10, kPiece = 10;
  std::thread device([&] {
    for (int round = 0; round < kRounds; ++round) {
      if (server.Received(1, 2000).empty()) return;
      for (int i = 0; i < kPieces; ++i) {
        // A piece's line time at 115200 baud, as a serial server reads it.
        std::this_thread::sleep_for(std::chrono::microseconds(kPiece * 87));
        server.Send(Bytes(kPiece, static_cast<uint8_t>(round)));
      }
    }
  });
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    control->Output(TB(Bytes{0x42}));
    ASSERT_TRUE(control->WaitInput(kPieces * kPiece, 2000)) << "round " << round;
    EXPECT_EQ(control->Input().bytes(), Bytes(kPieces * kPiece, static_cast<uint8_t>(round)));
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  device.join();
  // About 9 ms a round; held back, 40 ms and more.
  EXPECT_LT(ms, kRounds * 25);
  control->PortOpen(false);
}

// A hang-up or a reset while the host waits ends the wait at once as a lost
// connection, not at the deadline as no answer.
TEST_F(NetworkPort, AHangUpEndsAWaitAtOnceAsALostConnection) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    HandOverServer server;
    Map(server.url());
    auto control = com_->Control();
    const int fd = server.Open(*control);
    ASSERT_GE(fd, 0);
    std::thread hang_up([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      server.HangUp(reset);
    });
    const auto started = std::chrono::steady_clock::now();
    int32_t number = 0;
    try {
      (void)control->WaitInput(16, 4000);
    } catch (const RuntimeError& e) {
      number = e.number();
    }
    hang_up.join();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(number, kErrSerialDeviceLost);
    EXPECT_LT(ms, 2000);
    EXPECT_FALSE(control->PortOpen());
    control->PortOpen(false);
  }
}

}  // namespace
}  // namespace brevlink
