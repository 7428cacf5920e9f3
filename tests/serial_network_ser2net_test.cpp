// Devices behind a real ser2net on the loopback address, through both of its
// accepters (telnet with RFC 2217, and raw TCP): the simulated device on a
// pseudo-terminal that ser2net serves, and a protocol object whose port
// number maps to ser2net's URL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "autoerrors/auto_errors.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "serial/serial_errors.h"
#include "sim/ser2net_server.h"
#include "tests/support/error_of.h"
#include "tests/support/random_bytes.h"
#include "tests/support/recording_host.h"
#include "tests/support/sim_link.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

using Accepter = sim::Ser2NetServer::Accepter;
constexpr int32_t kCannotOpen = static_cast<int32_t>(0x80042001);

// Random bytes with runs of 0xFF, the telnet escape, in them.
TB DataWithIacRuns(size_t n, uint32_t seed) {
  TB tb = test::RandomBytes(n, seed);
  for (size_t i = 0; i + 40 < n; i += 997)
    for (size_t k = 0; k < 1 + (i % 37); ++k) tb[static_cast<int64_t>(i + k)] = 0xFF;
  return tb;
}

termios PtySettings(const std::string& path) {
  termios t{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  return t;
}

class ThroughSer2Net : public ::testing::TestWithParam<Accepter> {
 protected:
  void SetUp() override {
    if (!sim::Ser2NetServer::Available())
      GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  }
  void Start(test::SimLinkOptions options = {}) {
    options.route = [this](const std::string& path) {
      server_ = std::make_unique<sim::Ser2NetServer>(std::vector<std::string>{path}, GetParam());
      return server_->url();
    };
    link_ = std::make_unique<test::SimLink>(std::move(options));
    ASSERT_EQ(link_->open_status(), 0) << server_->Log();
  }
  Protocole& p() { return link_->protocole(); }

  std::unique_ptr<sim::Ser2NetServer> server_;  // outlives the link, which closes first
  std::unique_ptr<test::SimLink> link_;
};

TEST_P(ThroughSer2Net, EveryCommandReachesTheDevice) {
  Start();
  test::SimLink& link = *link_;
  // Writes and reads, with 0xFF in the data both ways.
  TB data{0xFF, 0x00, 0xFF, 0xFF, 0x41, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(p().WWrite(0, 0, 0, 1, 3, 0x1000, 1, data), 0);
  EXPECT_EQ(TB(link.Peek(3, 0x1000, data.size())), data);
  TB back;
  EXPECT_EQ(p().Read(back, 0, 0, 0, 0, 3, 0x1000, 1, static_cast<uint8_t>(data.size()), 1), 0);
  EXPECT_EQ(back, data);
  const Variant v = p().ReadV(0, 0, 0, 0, 3, 0x1000, 1, 2, 1);
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.ToArray()[0], Variant(uint8_t{0xFF}));

  EXPECT_EQ(p().Copy(0, 0, 0, 1, 4, 0x800, 1, 8, 3, 0x1000), 0);
  EXPECT_EQ(TB(link.Peek(4, 0x800, 8)), data);
  TB same = data;
  EXPECT_EQ(p().TestDirect(255, 0, 0, 1, 3, 0x1000, 1, same), 0);
  EXPECT_TRUE(p().mAE->AE_LastTestResult);
  EXPECT_EQ(p().TestIndirect(255, 0, 0, 1, 3, 0x1000, 1, 8, 4, 0x800), 0);
  EXPECT_TRUE(p().mAE->AE_LastTestResult);

  uint8_t g1 = 9, g2 = 9;
  EXPECT_EQ(p().Execute(g1, 0, 0, 0, 3, 0x500, 1, false), 0);
  TB group{0};
  EXPECT_EQ(p().ExecuteImmediateByStack(g2, group), 0);
  EXPECT_NE(g1, g2);
  EXPECT_EQ(p().KillGroup(g1, 1), 0);
  EXPECT_EQ(p().KillGroup(g2, 1), 0);
  uint8_t g3 = 9;
  EXPECT_EQ(p().ExecuteImmediateByGroup(g3, 0, 0, false, 1, group), 0);
  EXPECT_LT(g3, 4);
  EXPECT_EQ(p().NopEndRet(1), 0);

  TB info;
  EXPECT_EQ(p().GetInfo(info, 0), 0);
  EXPECT_EQ(info, TB::FromText("Brevlink ZRP device simulator"));
  EXPECT_EQ(p().Suspend(0, 1, 1000), 0);
  EXPECT_EQ(p().ReadAutoError(), 0);
  EXPECT_TRUE(p().mAE->AE_ReadStackSuspended);

  const size_t before = link.sim().Received().size();
  EXPECT_EQ(p().ResetCPU(false), 0);
  ASSERT_TRUE(link.sim().WaitForReceived(before + 1, 2000));
  EXPECT_EQ(TB(link.Peek(4, 0x800, 8)), TB::Zeros(8));
  EXPECT_TRUE(link.host().reports.empty());
}

TEST_P(ThroughSer2Net, SixtyFourKibibytesWithIacRunsWrittenAndReadBackExactly) {
  test::SimLinkOptions options;
  options.port_rate = 921600;  // the engine's own pauses follow the port's rate
  Start(options);
  p().LateAnswerAllowed(true);
  const TB data = DataWithIacRuns(65536, 17);
  ASSERT_EQ(p().Extend->CopyTBToZRPData(3, 0, data, 0xFFFF), 0);
  EXPECT_EQ(TB(link_->Peek(3, 0, 65536)), data);
  TB back;
  ASSERT_EQ(p().Extend->CopyZRPDataToTB(back, 3, 0, 65536), 0);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(link_->host().reports.empty());
}

// RFC 2217 carries the settings text to the device's line; a raw server keeps
// its own (ser2net's configuration says 115200, 1 stop bit).
TEST_P(ThroughSer2Net, SettingsReachTheLineOnlyThroughRfc2217) {
  Start();
  const bool rfc2217 = GetParam() == Accepter::Rfc2217;
  p().Com->BaudRate(57600);
  EXPECT_EQ(p().Com->Settings(), "57600,n,8,1");
  termios t = PtySettings(link_->sim().slave_path());
  EXPECT_EQ(cfgetospeed(&t), rfc2217 ? B57600 : B115200);

  p().Com->Control()->Settings("19200,n,8,2");
  t = PtySettings(link_->sim().slave_path());
  EXPECT_EQ(cfgetospeed(&t), rfc2217 ? B19200 : B115200);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, rfc2217);
  // Still a working line afterwards.
  TB tb;
  EXPECT_EQ(p().GetInfo(tb, 0), 0);
  EXPECT_TRUE(link_->host().reports.empty());
}

TEST_P(ThroughSer2Net, ASecondClientIsRefusedAsInUse) {
  Start();
  test::RecordingHost host;
  auto second = Protocole::Create();
  second->Upgrade(host.host());
  EXPECT_EQ(second->Com->TestCom(link_->port()), 5);
  EXPECT_FALSE(second->Com->Control()->PortOpen());
  second->Com->Control()->CommPort(link_->port());
  EXPECT_EQ(second->Com->ComOpen(), kCannotOpen);
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kCannotOpen});
  second->Destroy();
  // The first client was not disturbed.
  TB tb;
  EXPECT_EQ(p().GetInfo(tb, 0), 0);
}

// ser2net killed in the middle of a paced 64 KiB copy: the copy fails with
// the vanished-device number, reported to the host, as soon as the
// connection is gone (no time-out is waited for), and the port says closed.
TEST_P(ThroughSer2Net, ServerKilledMidTransferIsAReportedLossAtOnce) {
  test::SimLinkOptions options;
  options.rate = 115200;
  Start(options);
  const TB data = DataWithIacRuns(65536, 5);
  std::chrono::steady_clock::time_point killed;
  std::thread killer([&] {
    ASSERT_TRUE(link_->sim().WaitForReceived(4, 10000));
    killed = std::chrono::steady_clock::now();
    server_->Kill();
  });
  const int32_t status = p().Extend->CopyTBToZRPData(3, 0, data, 0xFFFF);
  const auto done = std::chrono::steady_clock::now();
  killer.join();
  EXPECT_EQ(status, kErrSerialDeviceLost);
  ASSERT_FALSE(link_->host().reports.empty());
  EXPECT_EQ(link_->host().Numbers().front(), kErrSerialDeviceLost);
  // Far below the write time-out (5 s) the exchange would otherwise wait.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(done - killed).count(), 1000);
  EXPECT_FALSE(p().Com->Control()->PortOpen());
  EXPECT_EQ(test::ErrorOf([&] { p().Com->InBufferCount(); }), kErrSerialDeviceLost);
}

INSTANTIATE_TEST_SUITE_P(Accepters, ThroughSer2Net, ::testing::Values(Accepter::Rfc2217, Accepter::Raw),
                         [](const auto& param_info) {
                           return param_info.param == Accepter::Rfc2217 ? "Rfc2217" : "Raw";
                         });

// Many devices at once get a port each: two devices given the same port
// would reach one and the same device, and the second would find it in use.
// As many as this would share one in nearly every run if a port were freed
// before the next was chosen.
TEST(Ser2NetPorts, ManyAtOnceAreAllDifferent) {
  const std::vector<uint16_t> ports = sim::Ser2NetServer::FreePorts(500);
  ASSERT_EQ(ports.size(), 500u);
  EXPECT_EQ(std::set<uint16_t>(ports.begin(), ports.end()).size(), ports.size());
}

}  // namespace
}  // namespace brevlink
