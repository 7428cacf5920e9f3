// The simulator through a real pseudo-terminal: the test plays the host on
// the slave side with plain open/termios/poll, frames built by the packet
// library.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "sim/pty_simulator.h"
#include "tests/support/hex.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sim_link.h"

// Passed to posix_spawn so that the simulator's process inherits the environment. It must be
// declared outside the namespaces to refer to the C library's variable.
extern char** environ;

namespace brevlink::sim {
namespace {

using test::BuildFrame;
using Clock = std::chrono::steady_clock;

std::string Hex(const Bytes& b) { return test::ToHex(TB(b)); }

// The host end of the line.
class HostEnd {
 public:
  explicit HostEnd(const std::string& path) {
    // O_NONBLOCK is what lets Drain stop when nothing is waiting and Write fall back to poll on a
    // full line. O_NOCTTY keeps the terminal from becoming the test's controlling terminal. Raw
    // mode, set below, matters because frames are binary: a cooked terminal would echo, translate
    // or act on bytes such as 0x0D or 0x03.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << path;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~HostEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The line may accept part of a frame, so the loop goes on from the bytes already taken and
  // waits up to 5 s for room each time. The running total in written_ covers the whole life of
  // this end, which is the figure the tests hand to WaitQuiet.
  void Write(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      const ssize_t w = ::write(fd_, b.data() + done, b.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        written_ += static_cast<size_t>(w);
        continue;
      }
      pollfd p{fd_, POLLOUT, 0};
      ASSERT_GT(::poll(&p, 1, 5000), 0) << "line stalled";
    }
  }
  // Reads until `n` bytes came or `ms` passed.
  Bytes Read(size_t n, int ms = 5000) {
    Bytes out;
    // The limit applies to the whole read: each poll gets just the time that is left, so a trickle
    // of bytes cannot extend it. A timeout or a hang-up returns what has come so far, and callers
    // must check the size.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      if (p.revents & (POLLHUP | POLLERR)) {
        hung_up_ = true;
        break;
      }
      uint8_t buf[512];
      // The read is capped at the bytes still wanted, so the start of a following answer stays in
      // the line for the next Read or Drain.
      const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // Whatever is waiting now.
  Bytes Drain() {
    // Does not wait for bytes still on their way. To prove that no answer came, call WaitQuiet
    // first; otherwise an empty result may just mean that it was too early.
    Bytes out;
    uint8_t buf[512];
    ssize_t r;
    while ((r = ::read(fd_, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + r);
    return out;
  }
  // The caller states the length of the answer: 16 for an acknowledgement, 12 plus the data for a
  // read. With too large a number the call waits out its 5 s and returns short.
  Bytes Exchange(const Bytes& request, size_t answer) {
    Write(request);
    return Read(answer);
  }
  size_t written() const { return written_; }
  bool hung_up() const { return hung_up_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  size_t written_ = 0;
  bool hung_up_ = false;
};

SimulatorOptions Unpaced() {
  SimulatorOptions o;
  // Rate 0 switches pacing off, so bytes take no line time and the tests do not wait for it.
  o.line.rate = 0;
  return o;
}

const Bytes kStatusRequest = BuildFrame(0x41, 0, 0, 0, 3, {1});

struct Report {
  uint8_t uart, count;
};
Report Of(const Bytes& ack) {
  EXPECT_EQ(ack.size(), 16u) << Hex(ack);
  // The 0xFF values match no count or code expected in these tests, so an answer of the wrong size
  // cannot pass for a clean report of zeros.
  return ack.size() == 16 ? Report{ack[4], ack[6]} : Report{0xFF, 0xFF};
}

TEST(SimPty, WriteThenReadReturnsTheBytes) {
  PtySimulator sim(Unpaced());
  sim.Start();
  HostEnd host(sim.slave_path());
  const Bytes data{0x10, 0x20, 0x30, 0x40, 0x50};
  const Bytes ack = host.Exchange(BuildFrame(0x81, 3, 0x1234, 1, 5, data), 16);
  EXPECT_EQ(Of(ack).count, 0);
  EXPECT_EQ(ack[3], 0x81);
  const Bytes answer = host.Exchange(BuildFrame(0x40, 3, 0x1234, 1, 5, {1}), 17);
  ASSERT_EQ(answer.size(), 17u);
  EXPECT_EQ(Bytes(answer.begin() + 9, answer.begin() + 14), data);
  EXPECT_EQ(sim.ReceivedFrames().size(), 2u);
  // The simulator's own log must match what the host received, byte for byte and in the same
  // order, which also shows that no further answer was sent.
  EXPECT_EQ(sim.SentAnswers(), (std::vector<Bytes>{ack, answer}));
}

TEST(SimPty, StatusAfterABadCrcFrame) {
  PtySimulator sim(Unpaced());
  sim.Start();
  HostEnd host(sim.slave_path());
  // Addressed to the device: refused at once with the report.
  Bytes bad = BuildFrame(0x81, 3, 0, 1, 1, {7});
  // The third byte from the end is the low byte of the CRC, so flipping a bit there makes the
  // device report kUartCrcLow. The frame's content stays intact, and the refusal can come from
  // nothing but the CRC.
  bad[bad.size() - 3] ^= 0x01;
  Report r = Of(host.Exchange(bad, 16));
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.uart, kUartCrcLow);
  // The refusal itself carried the error and cleared it, so this status is already back to 0.
  EXPECT_EQ(Of(host.Exchange(kStatusRequest, 16)).count, 0);
  // Broadcast: counted, not answered; the status request reports it once.
  Bytes bad_broadcast = BuildFrame(0x80, 3, 0, 1, 1, {7}, 255);
  bad_broadcast[bad_broadcast.size() - 3] ^= 0x01;
  host.Write(bad_broadcast);
  r = Of(host.Exchange(kStatusRequest, 16));
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.uart, kUartCrcLow);
  r = Of(host.Exchange(kStatusRequest, 16));
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.uart, 0);
  EXPECT_EQ(sim.Peek(3, 0, 1), Bytes{0}) << "refused frames do nothing";
}

TEST(SimPty, BroadcastGetsNoAnswer) {
  PtySimulator sim(Unpaced());
  sim.Start();
  HostEnd host(sim.slave_path());
  host.Write(BuildFrame(0x81, 3, 0x10, 1, 2, {0xCA, 0xFE}, 255));  // validation asked: still no answer
  // The status request is answered first: nothing came for the broadcast.
  const Bytes ack = host.Exchange(kStatusRequest, 16);
  EXPECT_EQ(ack[3], 0x41);
  EXPECT_EQ(sim.SentAnswers().size(), 1u);
  EXPECT_EQ(sim.Peek(3, 0x10, 2), (Bytes{0xCA, 0xFE}));
}

TEST(SimPty, GroupEncodedByHandWritesMemory) {
  PtySimulator sim(Unpaced());
  sim.Start();
  HostEnd host(sim.slave_path());
  // write 3 bytes to 7:0x0200 step 1; write 1 byte to 7:0x0300; end-return.
  const Bytes group = test::FromHex("80 07 0002 01 03 112233  80 07 0003 01 01 44  00 00 0000 00 00 00").bytes();
  EXPECT_EQ(Of(host.Exchange(BuildFrame(0x81, 2, 0x0400, 1, static_cast<uint8_t>(group.size()), group), 16)).count, 0);
  const Bytes ack = host.Exchange(BuildFrame(0x61, 2, 0x0400, 0, 0, {1}), 16);
  EXPECT_EQ(ack[3], 0x61) << "group 0";
  EXPECT_EQ(ack[8], 0) << "no error flag";
  const Bytes answer = host.Exchange(BuildFrame(0x40, 7, 0x0200, 1, 3, {1}), 15);
  ASSERT_EQ(answer.size(), 15u);
  EXPECT_EQ(Hex(Bytes(answer.begin() + 9, answer.begin() + 12)), "112233");
  EXPECT_EQ(sim.Peek(7, 0x0300, 1), Bytes{0x44});
}

// A copy at a set speed: other requests are served meanwhile, its
// acknowledgement comes when it is done.
TEST(SimPty, SlowCopyAcknowledgedWhenDone) {
  SimulatorOptions o = Unpaced();
  // 10,000 bytes at 10,000 per second take one second: long enough for the status request to be
  // served in between, and well within the 5 s that Read waits for the copy's own acknowledgement.
  o.device.copy_bytes_per_second = 10000;
  PtySimulator sim(o);
  // The source is filled before Start, so the data is in place before the device takes in a frame.
  sim.Poke(1, 0, Bytes(10000, 0x3C));
  sim.Start();
  HostEnd host(sim.slave_path());
  host.Write(test::BuildCopyFrame(0xC1, 2, 0, 1, 10000, 1, 0));
  const Bytes during = host.Exchange(kStatusRequest, 16);
  ASSERT_EQ(during.size(), 16u);
  EXPECT_EQ(during[12], 0xC1) << "the copy shows as running";
  const Bytes done = host.Read(16);
  ASSERT_EQ(done.size(), 16u);
  EXPECT_EQ(done[3], 0xC1);
  EXPECT_EQ(done[12], 0);
  EXPECT_EQ(sim.Peek(2, 9999, 1), Bytes{0x3C});
}

TEST(SimPty, ScriptedFaults) {
  PtySimulator sim(Unpaced());
  sim.Start();
  HostEnd host(sim.slave_path());
  // Status answers with nothing to report are identical, so the two damaged ones must equal each
  // other, and must equal the good one once byte 13, the CRC's low byte, is inverted.
  sim.CorruptNextAnswerCrcs(2);
  const Bytes bad1 = host.Exchange(kStatusRequest, 16);
  const Bytes bad2 = host.Exchange(kStatusRequest, 16);
  Bytes good = host.Exchange(kStatusRequest, 16);
  ASSERT_EQ(good.size(), 16u);
  EXPECT_EQ(bad1, bad2);
  good[13] ^= 0xFF;
  EXPECT_EQ(bad1, good) << "only the CRC's low byte differs";
  sim.IgnoreNextFrames(1);
  // Two requests go out and one is ignored, so a single answer of 16 bytes is due. Waiting for the
  // line to go quiet before draining rules out a second answer that is merely late.
  host.Write(kStatusRequest);
  EXPECT_EQ(host.Exchange(kStatusRequest, 16).size(), 16u);
  ASSERT_TRUE(sim.WaitQuiet(host.written(), 5000));
  EXPECT_TRUE(host.Drain().empty()) << "one of the two requests went unanswered";
  sim.AnswerNextReadsWithAck(1);
  EXPECT_EQ(host.Exchange(BuildFrame(0x40, 1, 0, 1, 8, {1}), 16).size(), 16u);
  ASSERT_TRUE(sim.WaitQuiet(host.written(), 5000));
  EXPECT_TRUE(host.Drain().empty()) << "the acknowledgement came instead of the data";
  EXPECT_EQ(host.Exchange(BuildFrame(0x40, 1, 0, 1, 8, {1}), 20).size(), 20u);
}

// After one frame: deaf (nothing executed), mute (executed, not answered).
TEST(SimPty, DirectionsGoSilentAfterKFrames) {
  for (const bool deaf : {true, false}) {
    SimulatorOptions o = Unpaced();
    (deaf ? o.line.to_device : o.line.to_host).silent_after = 1;
    PtySimulator sim(o);
    sim.Start();
    HostEnd host(sim.slave_path());
    EXPECT_EQ(host.Exchange(kStatusRequest, 16).size(), 16u);
    host.Write(BuildFrame(0x81, 1, 0, 1, 1, {0x42}));
    ASSERT_TRUE(sim.WaitQuiet(host.written(), 5000));
    EXPECT_TRUE(host.Drain().empty()) << "deaf " << deaf;
    EXPECT_EQ(sim.Peek(1, 0, 1), Bytes{deaf ? uint8_t{0} : uint8_t{0x42}}) << "deaf " << deaf;
    EXPECT_FALSE(sim.HungUp());
  }
}

TEST(SimPty, HangsUpAfterKFrames) {
  SimulatorOptions o = Unpaced();
  o.line.to_device.hangup_after = 2;
  PtySimulator sim(o);
  sim.Start();
  HostEnd host(sim.slave_path());
  EXPECT_EQ(host.Exchange(kStatusRequest, 16).size(), 16u);
  EXPECT_EQ(host.Exchange(kStatusRequest, 16).size(), 16u) << "the second frame is still answered";
  // No byte is expected here. The read is made because hung_up_ is set inside Read, when poll
  // reports the hang-up, and the wait gives the simulator time to close its end.
  host.Read(1, 5000);
  EXPECT_TRUE(host.hung_up());
}

TEST(SimPty, HangsUpAfterKAnswers) {
  SimulatorOptions o = Unpaced();
  o.line.to_host.hangup_after = 1;
  PtySimulator sim(o);
  sim.Start();
  HostEnd host(sim.slave_path());
  EXPECT_EQ(host.Exchange(kStatusRequest, 16).size(), 16u);
  host.Read(1, 5000);
  EXPECT_TRUE(host.hung_up());
  EXPECT_TRUE(sim.HungUp());
}

// Any byte stream, then a clean request: still served.
TEST(SimPty, ArbitraryInputDoesNotStopServing) {
  // A device number that few noise frames carry: the host reads nothing
  // until the end, and a full line would hold the device's answers back.
  SimulatorOptions o = Unpaced();
  // The final request must be addressed to 200 as well, or the device would take it for another
  // device's frame and stay silent.
  o.device.device_number = 200;
  PtySimulator sim(o);
  sim.Start();
  HostEnd host(sim.slave_path());
  FaultRng rng(3);
  Bytes noise(20000);
  for (auto& b : noise) {
    const uint64_t r = rng.Next();
    // The low four bits choose the kind of byte: one value in 16 gives 0xAA, with which frames
    // begin, one gives 0x00, and the rest take bits 8 to 15 as they fall. This makes false frame
    // starts far more frequent than even noise would.
    b = (r & 15) == 0 ? 0xAA : (r & 15) == 1 ? 0x00 : static_cast<uint8_t>(r >> 8);
  }
  host.Write(noise);
  // The noise has to be fully handled before the drain, so that a late answer to some chance frame
  // is not read as part of the acknowledgement below.
  ASSERT_TRUE(sim.WaitQuiet(host.written(), 10000));
  host.Drain();
  const Bytes ack = host.Exchange(BuildFrame(0x81, 9, 0, 1, 2, {0xBE, 0xEF}, 200), 16);
  ASSERT_EQ(ack.size(), 16u);
  EXPECT_EQ(ack[3], 0x81);
  EXPECT_EQ(sim.Peek(9, 0, 2), (Bytes{0xBE, 0xEF}));
}

// A measurement with a wide margin, not a timing assertion: four reads of 254
// bytes at 9600 bit/s carry 4 x (13 + 266) characters of 10 bits, about 1.16 s.
TEST(SimPty, PacingAt9600) {
  SimulatorOptions o;
  o.line.rate = 9600;
  PtySimulator sim(o);
  sim.Start();
  HostEnd host(sim.slave_path());
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(host.Exchange(BuildFrame(0x40, 1, 0, 1, 254, {1}), 266).size(), 266u);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("four 254-byte reads at 9600: %.3f s\n", s);
  // The lower bound is just under the 1.16 s that the characters need, so an unpaced line would
  // fail. The upper one leaves room for turnaround times and a busy machine.
  EXPECT_GT(s, 1.0);
  EXPECT_LT(s, 4.0);
}

TEST(SimPty, SeededFaultRunIsTheSameTwice) {
  auto run = [](uint64_t seed) {
    SimulatorOptions o = Unpaced();
    o.line.seed = seed;
    o.line.gap_us = 200'000;  // far above any scheduling pause between two reads
    o.line.to_device.corrupt = 0.02;
    o.line.to_host = {.corrupt = 0.02, .drop = 0.01, .noise = 0.01};
    PtySimulator sim(o);
    sim.Start();
    HostEnd host(sim.slave_path());
    // A write and a read of the same 16 bytes go out as one block, and the line must be quiet
    // before the next pair. The damage then falls on the same bytes in both runs, whatever the
    // scheduling. Answers are left unchecked here because some are damaged or missing by design.
    for (int i = 0; i < 30; ++i) {
      Bytes pair = BuildFrame(0x81, 1, i * 16, 1, 16, Bytes(16, static_cast<uint8_t>(i)));
      const Bytes read = BuildFrame(0x40, 1, i * 16, 1, 16, {1});
      pair.insert(pair.end(), read.begin(), read.end());
      host.Write(pair);
      EXPECT_TRUE(sim.WaitQuiet(host.written(), 5000));
    }
    std::vector<std::pair<uint8_t, Bytes>> received;
    for (const auto& e : sim.Received()) received.emplace_back(e.uart_code, e.bytes);
    return std::make_pair(received, sim.SentAnswers());
  };
  const auto a = run(11);
  const auto b = run(11);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
  int refused = 0;
  // Frames that passed reception carry code 0, so this counts the refused ones. Without it, two
  // runs in which no fault struck would also compare equal.
  for (const auto& r : a.first) refused += r.first != 0;
  EXPECT_GT(refused, 0) << "the faults did strike";
}

// The executable next to the tests: path on the first line, clean exit on
// SIGTERM and on SIGINT.
TEST(SimExecutable, ServesUntilSigtermOrSigint) {
  // Goes two levels up from the running test program and into the sibling directory sim, so the
  // result does not depend on the working directory.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "sim" / "brevlink-sim";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "no " << exe;
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    test::TempDir dir;
    const std::string link = dir.File("zrp");
    const std::string table = dir.File("table.bin");
    // The length is given because the first byte is zero: built from the literal alone, the string
    // would end there and be empty.
    test::WriteFileText(table, std::string("\x00\x07\x34\x12", 4));  // one virtual-address entry
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the write end of the pipe, over which its first line
    // arrives. The read end is closed in the child, as it belongs to the parent.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string exe_s = exe.string();
    std::vector<std::string> args = {exe_s,    "--rate", "0",      "--device",         "5",
                                     "--link", link,     "--load", "2:0x0100:" + table};
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must stay unchanged until the process
    // has been spawned. The list must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe_s.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent's copy of the write end is closed by now, so if the child dies before printing a
    // line, the read returns 0 and the loop ends instead of blocking.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), line);
    {
      // The inner block closes the host's end of the line before the signal is sent.
      HostEnd host(link);
      const Bytes ack = host.Exchange(BuildFrame(0x41, 0, 0, 0, 3, {1}, 5), 16);
      ASSERT_EQ(ack.size(), 16u);
      EXPECT_EQ(ack[1], 5);
      // A read of four bytes gives 9 + 4 + 3 = 16, the same size as an acknowledgement, so the
      // size alone proves little here and the data bytes must be compared.
      const Bytes answer = host.Exchange(BuildFrame(0x40, 2, 0x0100, 1, 4, {1}, 5), 16);
      ASSERT_EQ(answer.size(), 16u);
      EXPECT_EQ(Hex(Bytes(answer.begin() + 9, answer.begin() + 13)), "00073412") << "preloaded";
    }
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A process killed by the signal's default action would not count as exited, so this shows
    // that the simulator handled the signal and ended with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // symlink_status looks at the link itself. Following it would report a link left behind as
    // absent as soon as the terminal it points to was gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "link removed";
  }
}

}  // namespace
}  // namespace brevlink::sim
