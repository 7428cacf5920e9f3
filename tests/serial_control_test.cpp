// The termios serial control on real pseudo-terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "serial/serial_errors.h"
#include "serial/termios_serial_control.h"
#include "tests/support/error_of.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
namespace {

using test::PtyPair;

using test::ErrorOf;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

class SerialControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini"));
    env_.Set("BREVLINK_COM1", pty_.slave_path());
  }
  // A control on port 1 (the pty), opened.
  void Open(TermiosSerialControl& c, const std::string& settings = "115200,n,8,1") {
    c.CommPort(1);
    c.Settings(settings);
    c.PortOpen(true);
  }
  // The line's termios as another descriptor sees it.
  termios LineTermios() {
    const int fd = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
  }
  test::TempDir dir_;
  test::ScopedEnv env_;
  PtyPair pty_;
};

TEST_F(SerialControlTest, InitialStateIsClosedOnNoPort) {
  TermiosSerialControl c;
  EXPECT_EQ(c.CommPort(), 0);
  EXPECT_EQ(c.Settings(), "9600,n,8,1");
  EXPECT_FALSE(c.PortOpen());
  EXPECT_EQ(ErrorOf([&] { c.PortOpen(true); }), kErrSerialInvalidPort);
  EXPECT_EQ(ErrorOf([&] { c.Input(); }), kErrSerialPortNotOpen);
  EXPECT_EQ(ErrorOf([&] { c.Output(TB{1}); }), kErrSerialPortNotOpen);
  EXPECT_EQ(ErrorOf([&] { c.InBufferCount(); }), kErrSerialPortNotOpen);
  EXPECT_EQ(ErrorOf([&] { c.CommPort(0); }), kErrSerialInvalidPort);
  EXPECT_EQ(ErrorOf([&] { c.InputLen(-1); }), kErrSerialBadValue);
  EXPECT_EQ(ErrorOf([&] { c.InputMode(2); }), kErrSerialBadValue);
}

TEST_F(SerialControlTest, PathsThatAreNoTerminalAreInvalidPorts) {
  test::WriteFileText(dir_.File("plain"), "x");
  for (const std::string& path : {dir_.File("absent"), dir_.File("plain"), dir_.path(), std::string("/dev/null")}) {
    env_.Set("BREVLINK_COM1", path);
    TermiosSerialControl c;
    c.CommPort(1);
    EXPECT_EQ(ErrorOf([&] { c.PortOpen(true); }), kErrSerialInvalidPort) << path;
    EXPECT_FALSE(c.PortOpen());
  }
}

TEST_F(SerialControlTest, ADeviceHeldElsewhereIsAlreadyOpen) {
  TermiosSerialControl first, second;
  Open(first);
  EXPECT_EQ(ErrorOf([&] { Open(second); }), kErrSerialPortOpen) << "a second control on the same device";
  EXPECT_EQ(ErrorOf([&] { first.PortOpen(true); }), kErrSerialPortOpen);
  EXPECT_EQ(ErrorOf([&] { first.CommPort(2); }), kErrSerialPortOpen);
  first.PortOpen(false);
  EXPECT_NO_THROW(second.PortOpen(true)) << "closing releases the lock";
  second.PortOpen(false);

  const int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ErrorOf([&] { first.PortOpen(true); }), kErrSerialPortOpen) << "held by another program";
  ::close(other);
}

TEST_F(SerialControlTest, RawModeAndSettingsReachTheLine) {
  TermiosSerialControl c;
  Open(c, "9600,e,7,2");
  termios t = LineTermios();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  // A pty keeps speed and stop bits but forces 8 bits without parity, so
  // size and parity are checked on termios values (line settings test).
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  c.Settings("57600,n,8,1");
  t = LineTermios();
  EXPECT_EQ(cfgetospeed(&t), B57600);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_EQ(ErrorOf([&] { c.Settings("57600,n,8,1.5"); }), kErrSerialBadSettings);
  EXPECT_EQ(c.Settings(), "57600,n,8,1");

  // Bytes a cooked terminal would eat or change pass unchanged both ways.
  const std::vector<uint8_t> odd = {0x00, 0x03, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7F, 0xFF};
  c.Output(TB(odd));
  EXPECT_EQ(pty_.Read(odd.size()), odd);
  pty_.Write(odd);
  ASSERT_TRUE(c.WaitInput(static_cast<int32_t>(odd.size()), 5000));
  c.InputLen(0);
  EXPECT_EQ(c.Input(), TB(odd));
  EXPECT_NO_THROW(c.DTREnable(false)) << "a pty has no modem lines and does not fail";
}

TEST_F(SerialControlTest, InputTakesInputLenBytesOrNothing) {
  TermiosSerialControl c;
  Open(c);
  pty_.Write({1, 2, 3, 4, 5});
  ASSERT_TRUE(c.WaitInput(5, 5000));
  EXPECT_EQ(c.InBufferCount(), 5);
  c.InputLen(6);
  EXPECT_EQ(c.Input(), TB(std::vector<uint8_t>{}));
  c.InputLen(2);
  EXPECT_EQ(c.Input(), (TB{1, 2}));
  c.InputLen(0);
  EXPECT_EQ(c.Input(), (TB{3, 4, 5}));
  EXPECT_EQ(c.InBufferCount(), 0);
}

TEST_F(SerialControlTest, WaitInputBlocksForTheWholeCount) {
  TermiosSerialControl c;
  Open(c);
  pty_.Write({1, 2, 3});
  EXPECT_FALSE(c.WaitInput(4, 50)) << "three bytes are not four";
  EXPECT_EQ(c.InBufferCount(), 3);
  std::thread far([&] { pty_.Write({4, 5}); });
  EXPECT_TRUE(c.WaitInput(5, 10000));
  far.join();
  EXPECT_EQ(c.InBufferCount(), 5);
}

// Bytes that came in with an answer beyond what the wait asked for count at
// once: a check of the answer that fails reports them as left over and takes
// them, however soon behind the answer they came. None is lost.
TEST_F(SerialControlTest, BytesBeyondAWaitCountAtOnce) {
  TermiosSerialControl c;
  Open(c);
  const std::vector<uint8_t> both = Pattern(30);
  pty_.Write(both);
  ASSERT_TRUE(c.WaitInput(30, 5000));
  ASSERT_TRUE(c.WaitInput(20, 0));
  EXPECT_EQ(c.InBufferCount(), 30);
  c.InputLen(20);
  EXPECT_EQ(c.Input(), TB(std::vector<uint8_t>(both.begin(), both.begin() + 20)));
  EXPECT_EQ(c.InBufferCount(), 10);
  c.InputLen(0);
  EXPECT_EQ(c.Input(), TB(std::vector<uint8_t>(both.begin() + 20, both.end())));
}

// After an answer that followed the one before it back to back, a wait with
// nothing in yet first sleeps for the rest's line time (9600 baud: about a
// millisecond a character). That guess must neither lose the answer that
// comes later than the line allowed nor outlast the wait's limit.
TEST_F(SerialControlTest, AGuessedSleepFallsBackToWaitingAndKeepsTheLimit) {
  TermiosSerialControl c;
  Open(c, "9600,n,8,1");
  auto answer = [&](size_t n) {
    pty_.Write(Pattern(n));
    ASSERT_TRUE(c.WaitInput(static_cast<int32_t>(n), 5000));
    c.InputLen(static_cast<int16_t>(n));
    ASSERT_EQ(c.Input().Count(), static_cast<int32_t>(n));
  };
  answer(10);
  answer(10);  // in at once after the first: back to back

  const SerialCalls before = c.Calls();
  std::thread far([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty_.Write(Pattern(20));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.WaitInput(20, 5000)) << "the late answer is still waited for";
  far.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_EQ(c.Calls().naps - before.naps, 1u) << "one guessed sleep, 21 ms";
  EXPECT_EQ(c.Calls().empty_reads - before.empty_reads, 1u) << "which found nothing";
  c.InputLen(0);
  EXPECT_EQ(c.Input(), TB(Pattern(20)));

  answer(10);
  answer(10);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.WaitInput(200, 30)) << "nothing comes";
  const auto took = std::chrono::steady_clock::now() - again;
  EXPECT_GE(took, std::chrono::milliseconds(29));
  EXPECT_LT(took, std::chrono::milliseconds(150)) << "not the 208 ms that 200 characters need";
}

TEST_F(SerialControlTest, OutputNeverDropsBytes) {
  TermiosSerialControl c;
  Open(c, "4000000,n,8,1");
  const auto sent = Pattern(300000);  // many times what the pty holds
  std::vector<uint8_t> got;
  std::thread far([&] { got = pty_.Read(sent.size(), std::chrono::seconds(30)); });
  c.Output(TB(sent));
  far.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(ErrorOf([&] { c.Output(TB()); }), kErrSubscript) << "an array without bounds";
}

TEST_F(SerialControlTest, OutputThatNobodyTakesStalls) {
  TermiosSerialControl c;
  Open(c, "4000000,n,8,1");
  // The far end reads nothing: once the pty is full, the wait for room ends
  // after twice the rest's line time plus a second.
  EXPECT_EQ(ErrorOf([&] { c.Output(TB(Pattern(40000))); }), kErrOutputStalled);
  EXPECT_TRUE(c.PortOpen());
  const auto got = pty_.ReadAvailable();
  EXPECT_FALSE(got.empty());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), Pattern(40000).begin())) << "what was taken is intact";
}

TEST_F(SerialControlTest, FarEndClosedFailsEveryOperationAtOnce) {
  TermiosSerialControl c;
  Open(c);
  pty_.Write({1});
  ASSERT_TRUE(c.WaitInput(1, 5000));
  const auto start = std::chrono::steady_clock::now();
  std::thread far([&] { pty_.CloseMaster(); });
  EXPECT_EQ(ErrorOf([&] { c.WaitInput(100, 20000); }), kErrSerialDeviceLost);
  far.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "promptly, not at the time-out";

  EXPECT_FALSE(c.PortOpen()) << "the device is released";
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { c.Input(); }, [&] { c.Output(TB{1}); }, [&] { c.InBufferCount(); }, [&] { c.OutBufferCount(); },
           [&] { c.WaitInput(1, 1000); }, [&] { c.WaitOutputDrained(1000); }})
    EXPECT_EQ(ErrorOf(op), kErrSerialDeviceLost);
  c.PortOpen(false);
  EXPECT_EQ(ErrorOf([&] { c.Input(); }), kErrSerialPortNotOpen);
}

TEST_F(SerialControlTest, WritingToAClosedFarEndFailsAtOnce) {
  TermiosSerialControl c;
  Open(c);
  pty_.CloseMaster();
  EXPECT_EQ(ErrorOf([&] { c.Output(TB{1, 2, 3}); }), kErrSerialDeviceLost);
  EXPECT_FALSE(c.PortOpen());
}

}  // namespace
}  // namespace brevlink
