// ComPort end to end on pseudo-terminals; a recording control only where the
// control's calls themselves must be seen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "serial/serial_errors.h"
#include "serial/settings_store.h"
#include "shell/object_registry.h"
#include "shell/platform.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_host.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
namespace {

using test::PtyPair;
using test::ReadFileText;

// Drives the port object through real pseudo-terminals and checks what reaches the line, the
// settings store and the host. The fixture points port 3 at a live pty and port 4 at a path that
// does not exist, then takes the port from a fresh protocol object. Tests open it either with
// ComOpen, which uses the stored port and reports failures to the host, or with TestCom, which
// returns a code and reports nothing. Sleeps go to a fake clock, so line times are checked as
// totals, while waits for pty input run in real time. Where single control calls matter, a fake
// control is registered before a second protocol object is created.
constexpr int32_t kCannotOpen = -2147213311;  // 0x80042001
// Built from an empty vector on purpose: a default TB() is an array without bounds, not an array
// of no bytes.
const TB kNothing(std::vector<uint8_t>{});

using test::ErrorOf;

class ComPortTest : public ::testing::Test {
 protected:
  // The environment is set before any port is opened, so the store and the device paths lead to
  // this test's own directory and pty.
  void SetUp() override {
    store_ = dir_.File("Brevlink/settings.ini");
    env_.Set("BREVLINK_SETTINGS", store_);
    env_.Set("BREVLINK_COM3", pty_.slave_path());
    env_.Set("BREVLINK_COM4", dir_.File("no-such-device"));
    proto_ = Protocole::Create();
    proto_->Upgrade(host_.host());
    com_ = proto_->Com;
  }
  // A port opened the way a host does it: the stored port, by ComOpen.
  void OpenPort3() {
    // Only the port number is stored. With no settings stored, ComOpen leaves the line at
    // 115200,n,8,1, whereas a port opened by TestCom stays at the control's own 9600,n,8,1.
    SettingsStore::Put("User", "Communication Port", "3");
    ASSERT_EQ(com_->ComOpen(), 0);
  }
  std::optional<std::string> Stored(const char* key) { return SettingsStore::Get("User", key); }

  // Members are destroyed in reverse order, so the port and protocol object go before the host,
  // the pty, the environment and the platform they use. Keep them last.
  std::shared_ptr<FakePlatform> clock_ = std::make_shared<FakePlatform>();
  ScopedPlatform platform_{clock_};
  test::TempDir dir_;
  test::ScopedEnv env_;
  std::string store_;
  PtyPair pty_;
  test::RecordingHost host_;
  std::shared_ptr<Protocole> proto_;
  std::shared_ptr<ComPort> com_;
};

TEST_F(ComPortTest, OpenSendReceiveAndTakeBySize) {
  OpenPort3();
  EXPECT_EQ(com_->GetComPort(), 3);
  EXPECT_EQ(com_->Settings(), "115200,n,8,1");
  EXPECT_TRUE(com_->IsFullDuplex());
  EXPECT_FALSE(com_->IsVolatileLink());

  TB frame{0xAA, 0x01, 0x02, 0x0D};
  EXPECT_EQ(com_->ComEnvoi(frame), 0);
  EXPECT_EQ(pty_.Read(4), frame.bytes());

  pty_.Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(com_->WaitForInput(10, 5000));
  EXPECT_EQ(com_->InBufferCount(), 10);
  // A sized read is all or nothing: 16 asked with 10 waiting takes none. Size 0 takes whatever is
  // there, here the 6 bytes left after 4 were taken.
  EXPECT_EQ(com_->GetInput(16), kNothing) << "fewer waiting than asked: nothing taken";
  EXPECT_EQ(com_->InBufferCount(), 10);
  EXPECT_EQ(com_->GetInput(4), (TB{1, 2, 3, 4}));
  // 32768 is one more than a signed 16-bit length can hold, so the call raises before it touches
  // the buffer.
  EXPECT_EQ(ErrorOf([&] { com_->GetInput(32768); }), kErrOverflow);
  EXPECT_EQ(com_->InBufferCount(), 6) << "an overflowing size reads nothing";
  EXPECT_EQ(com_->GetInput(0), (TB{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(com_->GetInput(), kNothing);
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(ComPortTest, FlushDiscardsReceivedBytesAndNoFlushKeepsThem) {
  OpenPort3();
  pty_.Write({0x55, 0x66});
  // The wait makes sure both bytes are in before the send; otherwise they could arrive after the
  // flush and the count below would be wrong.
  ASSERT_TRUE(com_->WaitForInput(2, 5000));
  TB frame{0xAA, 0x10};
  EXPECT_EQ(com_->ComEnvoi(frame, true), 0);
  EXPECT_EQ(com_->InBufferCount(), 0);
  EXPECT_EQ(pty_.Read(2), frame.bytes());

  pty_.Write({0x77});
  ASSERT_TRUE(com_->WaitForInput(1, 5000));
  EXPECT_EQ(com_->ComEnvoi(frame, false), 0);
  EXPECT_EQ(pty_.Read(2), frame.bytes());
  EXPECT_EQ(com_->GetInput(0), TB{0x77});
}

TEST_F(ComPortTest, ModemHangUpGoesOnTheLineAndLeavesTheStore) {
  OpenPort3();
  // OpenPort3 has already written the store, so the check compares its text before and after
  // instead of expecting no file.
  const auto before = ReadFileText(store_);
  com_->bModemConnected = true;
  EXPECT_EQ(com_->ComClose(), 0);
  EXPECT_EQ(pty_.Read(7), (std::vector<uint8_t>{0x2B, 0x2B, 0x2B, 0x41, 0x54, 0x48, 0x0D}));
  EXPECT_EQ(ReadFileText(store_), before);
  EXPECT_TRUE(com_->bModemConnected);
  EXPECT_EQ(com_->GetComPort(), 0);
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(ComPortTest, ModemHangUpIsSevenWritesThenDtrOff) {
  std::shared_ptr<test::FakeSerialControl> fake;
  // The factory keeps the last control it made in `fake`. It must be registered before Create,
  // since the protocol object makes its control at creation; the fixture's own port keeps the
  // control it already has.
  ScopedRegistration reg(kSerialControlName, [&] { return fake = std::make_shared<test::FakeSerialControl>(); });
  auto proto = Protocole::Create();
  ASSERT_TRUE(fake);
  EXPECT_EQ(fake->input_mode_, 1) << "binary input from creation on";
  ASSERT_EQ(proto->Com->TestCom(1), 0);
  proto->Com->bModemConnected = true;
  EXPECT_EQ(proto->Com->ComClose(), 0);
  ASSERT_EQ(fake->outputs.size(), 7u);
  const uint8_t line[] = {0x2B, 0x2B, 0x2B, 0x41, 0x54, 0x48, 0x0D};
  // Each byte of the hang-up goes out in its own Output call. The pty test above cannot tell this
  // from one write of seven.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(fake->outputs[i], TB{line[i]}) << i;
  EXPECT_EQ(fake->dtr_calls, std::vector<bool>{false});
  EXPECT_FALSE(fake->PortOpen());
  EXPECT_FALSE(ReadFileText(store_)) << "nothing stored";
}

// An ordinary close writes the port number and the settings text, but only if the port was open.
// The first close here leaves no file at all.
TEST_F(ComPortTest, CloseStoresBothKeysOnlyForAnOpenPort) {
  EXPECT_EQ(com_->ComClose(), 0);
  EXPECT_FALSE(ReadFileText(store_)) << "a closed port writes nothing";

  ASSERT_EQ(com_->TestCom(3), 0);  // opens with the control's own settings
  EXPECT_EQ(com_->ComClose(), 0);
  EXPECT_EQ(Stored("Communication Port"), "3");
  EXPECT_EQ(Stored("ComPort Settings"), "9600,n,8,1");
  EXPECT_EQ(com_->GetComPort(), 0);
}

TEST_F(ComPortTest, OpenTakesTheStoredPortWhenNoneIsSet) {
  EXPECT_EQ(com_->ComOpen(), 8002) << "no stored port: -1 is no port number";
  EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{8002});
  OpenPort3();
  EXPECT_EQ(com_->GetComPort(), 3);
}

TEST_F(ComPortTest, OpenOnAPortHeldElsewhereReportsCannotOpen) {
  // A flock lock belongs to the open file description, so this second descriptor shuts the port
  // out even though both are in one process.
  const int other = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  SettingsStore::Put("User", "Communication Port", "3");
  // What the host answers to a report becomes ComOpen's return value, here 77. Once the host is
  // removed, the error number itself comes back.
  host_.answer = [](int32_t) { return 77; };
  EXPECT_EQ(com_->ComOpen(), 77);
  ASSERT_EQ(host_.reports.size(), 1u);
  EXPECT_EQ(host_.reports[0].number, kCannotOpen);
  EXPECT_EQ(host_.reports[0].source, ObjectRef(com_));
  EXPECT_EQ(host_.reports[0].description, "");

  proto_->Upgrade(nullptr);
  EXPECT_EQ(com_->ComOpen(), kCannotOpen);
  ::close(other);
}

TEST_F(ComPortTest, TestComTellsFreeMissingAndHeldPorts) {
  EXPECT_EQ(com_->TestCom(3), 0);
  EXPECT_EQ(com_->GetComPort(), 3) << "left open for the caller";
  EXPECT_EQ(com_->ComClose(), 0);

  EXPECT_EQ(com_->TestCom(4), 2) << "a path that does not exist";
  EXPECT_EQ(com_->TestCom(0), 2);

  // The holder is a separate protocol object on the same port 3, which the close above has just
  // released; without that close, its TestCom could not return 0.
  auto holder = Protocole::Create();
  ASSERT_EQ(holder->Com->TestCom(3), 0);
  EXPECT_EQ(com_->TestCom(3), 5) << "held by another port object";
  EXPECT_EQ(com_->GetComPort(), 0) << "and left closed";
  EXPECT_TRUE(host_.reports.empty()) << "TestCom reports nothing";
}

TEST_F(ComPortTest, BaudRateLetChangesOnlyTheRateOrNothing) {
  OpenPort3();
  com_->BaudRate(57600);
  EXPECT_EQ(com_->Settings(), "57600,n,8,1");
  EXPECT_EQ(com_->BaudRate(), 57600);
  // The port's lock is advisory, so a plain open still succeeds and shows the line's termios as
  // another program would see it.
  const int fd = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(cfgetospeed(&t), B57600) << "the open line follows";

  // Neither rate can be set, and both are dropped without an error or a report: the settings text
  // keeps 57600.
  com_->BaudRate(14400);  // no termios rate
  com_->BaudRate(-1);
  EXPECT_EQ(com_->Settings(), "57600,n,8,1");
  EXPECT_TRUE(host_.reports.empty());
}

// The rate is read from the settings text as any number is: a plain field
// and one that needs the general conversion give the same answers.
TEST_F(ComPortTest, BaudRateGetReadsTheFieldBeforeTheFirstComma) {
  // The fake takes any settings text, which lets malformed rates reach the getter.
  std::shared_ptr<test::FakeSerialControl> fake;
  ScopedRegistration reg(kSerialControlName, [&] { return fake = std::make_shared<test::FakeSerialControl>(); });
  auto proto = Protocole::Create();
  ASSERT_TRUE(fake);
  struct Case {
    const char* settings;
    int32_t rate;   // when error is 0
    int32_t error;  // raised to the caller
  } cases[] = {
      {"921600,n,8,1", 921600, 0},
      {"9600", 9600, 0},
      {"0009600,n,8,1", 9600, 0},
      {"999999999,n,8,1", 999999999, 0},
      {"2147483647,n,8,1", 2147483647, 0},
      {" 4800,n,8,1", 4800, 0},
      {"4800 ,n,8,1", 4800, 0},
      {"9600.5,n,8,1", 9600, 0} /* halves to even */,
      {"9601.5,n,8,1", 9602, 0},
      {"1e3,n,8,1", 1000, 0},
      {"-300,n,8,1", -300, 0},
      {"2147483648,n,8,1", 0, kErrOverflow},
      {"12a,n,8,1", 0, kErrTypeMismatch},
      {",n,8,1", 0, kErrTypeMismatch},
  };
  for (const auto& c : cases) {
    fake->Settings(c.settings);
    int32_t rate = 0;
    EXPECT_EQ(ErrorOf([&] { rate = proto->Com->BaudRate(); }), c.error) << c.settings;
    if (c.error == 0) {
      EXPECT_EQ(rate, c.rate) << c.settings;
    }
  }
}

// The expected values fit 10 bits a character, less 1 ms, with no sleep when under 1 ms remains.
// At 115200 baud, 24 characters take 2.08 ms and sleep 1; 23 take 1.997 ms, leave 0.997 and sleep
// 0. At 1000000 baud, 350 take 3.5 ms, and the 2.5 left rounds to the even 2.
TEST_F(ComPortTest, WaitMinForNCharSleepsTheLineTime) {
  struct Case {
    int32_t rate, nchar;
    int64_t slept;
  } cases[] = {
      {115200, 16, 0},
      {115200, 23, 0},
      {115200, 24, 1},
      {115200, 100, 8},
      {9600, 16, 16},
      {1000000, 250, 2} /* 1.5 */,
      {1000000, 350, 2} /* 2.5: halves to even */,
      {1000000, 450, 4},
      {115200, 214748, 18640},
      {115200, 0, 0},
      {115200, -5, 0},
  };
  for (const auto& c : cases) {
    com_->BaudRate(c.rate);
    ASSERT_EQ(com_->BaudRate(), c.rate);
    const int64_t before = clock_->total_slept();
    com_->WaitMinForNChar(c.nchar);
    EXPECT_EQ(clock_->total_slept() - before, c.slept) << c.rate << " baud, " << c.nchar << " chars";
  }
  const int64_t before = clock_->total_slept();
  // 214749 times 10000 is 2147490000, past the 32-bit limit of 2147483647; 214748, the largest
  // count in the table, still fits. The error comes before any sleep.
  EXPECT_EQ(ErrorOf([&] { com_->WaitMinForNChar(214749); }), kErrOverflow);
  EXPECT_EQ(clock_->total_slept(), before);
}

// The setter raises and reports nothing when the open fails; the caller learns of it only from
// GetComPort returning 0.
TEST_F(ComPortTest, ComPortLetReopensOrStaysClosedSilently) {
  com_->LetComPort(3);
  EXPECT_EQ(com_->GetComPort(), 3);
  EXPECT_EQ(clock_->total_slept(), 200);
  EXPECT_EQ(com_->Settings(), "9600,n,8,1") << "the control's settings are kept";

  com_->LetComPort(4);
  EXPECT_EQ(com_->GetComPort(), 0);
  EXPECT_EQ(clock_->total_slept(), 300) << "no second sleep after a failed open";
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(Stored("Communication Port"), "3") << "the close in between stored port 3";
}

// A recording control whose output queue never drains: shows the limit the
// port puts on the wait.
class StuckOutputControl : public test::FakeSerialControl {
 public:
  // 1152 characters of 10 bits at 115200 baud take exactly 100 ms. That gives the 99 ms sleep and
  // the drain limit of twice the line time plus a second, 1200 ms, checked below.
  int16_t OutBufferCount() override { return 1152; }
  bool WaitOutputDrained(int64_t ms) override {
    limits.push_back(ms);
    return false;
  }
  std::vector<int64_t> limits;
};

TEST_F(ComPortTest, OutputThatDoesNotDrainFailsAfterItsLimit) {
  std::shared_ptr<StuckOutputControl> stuck;
  ScopedRegistration reg(kSerialControlName, [&] { return stuck = std::make_shared<StuckOutputControl>(); });
  auto proto = Protocole::Create();
  proto->Upgrade(host_.host());
  ASSERT_EQ(proto->Com->TestCom(1), 0);
  proto->Com->BaudRate(115200);
  TB frame{1, 2, 3};
  EXPECT_EQ(proto->Com->ComEnvoi(frame), kErrOutputStalled);
  EXPECT_EQ(clock_->total_slept(), 99) << "first the line time of 1152 characters";
  EXPECT_EQ(stuck->limits, std::vector<int64_t>{2 * 100 + 1000});
  EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{kErrOutputStalled});
}

TEST_F(ComPortTest, FarEndClosedDuringAWaitFailsPromptly) {
  OpenPort3();
  const auto start = std::chrono::steady_clock::now();
  // The far end may close before or during the wait; both must end in the same error, well before
  // the 20 s limit.
  std::thread far([&] { pty_.CloseMaster(); });
  EXPECT_EQ(ErrorOf([&] { com_->WaitForInput(16, 20000); }), kErrSerialDeviceLost);
  far.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ErrorOf([&] { com_->InBufferCount(); }), kErrSerialDeviceLost);
  TB frame{1};
  EXPECT_EQ(com_->ComEnvoi(frame), kErrSerialDeviceLost);
  // WaitForInput and InBufferCount raise to the caller and leave the host alone; only ComEnvoi
  // reports, hence a single number.
  EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{kErrSerialDeviceLost});
  EXPECT_EQ(com_->ComClose(), 0) << "nothing left to close";
  EXPECT_EQ(com_->GetComPort(), 0);
}

TEST_F(ComPortTest, AStoreThatCannotBeWrittenStillClosesThePort) {
  ASSERT_EQ(com_->TestCom(3), 0);
  test::WriteFileText(dir_.File("plain"), "x");
  // A regular file stands where the store's directory should be, so the settings cannot be
  // written. The path changes only after the port is open, so that the close is what fails.
  env_.Set("BREVLINK_SETTINGS", dir_.File("plain/settings.ini"));
  EXPECT_EQ(com_->ComClose(), kErrSettingsUnwritable);
  EXPECT_EQ(com_->GetComPort(), 0);
  auto other = Protocole::Create();
  EXPECT_EQ(other->Com->TestCom(3), 0) << "the device was released";
}

TEST_F(ComPortTest, DestroyDropsAnOpenPortWithoutTheCloseSequence) {
  OpenPort3();
  const auto before = ReadFileText(store_);
  // With the modem flag set, ComClose would send the hang-up bytes; Destroy must not, and must not
  // touch the store either.
  com_->bModemConnected = true;
  proto_->Destroy();
  EXPECT_EQ(ReadFileText(store_), before);
  EXPECT_TRUE(pty_.ReadAvailable().empty()) << "no hang-up sent";
  auto other = Protocole::Create();
  EXPECT_EQ(other->Com->TestCom(3), 0) << "the device went with its control";
  // The test still holds the port object, but its control is gone, so a call raises object-not-set
  // rather than port-not-open.
  EXPECT_EQ(ErrorOf([&] { com_->InBufferCount(); }), kErrObjectNotSet);
}

}  // namespace
}  // namespace brevlink
