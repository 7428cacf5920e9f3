// Eight threads at once, each with its own protocol object, pseudo-terminal
// and simulated device, each transferring a block up and back. Each thread
// has its own helpers and packet library: every thread runs its link with
// another CRC setting, which its device shares, so that a library (or any
// state) shared between threads shows up as refused frames.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "shell/helpers.h"
#include "tests/support/device_farm.h"
#include "tests/support/recording_host.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

constexpr size_t kThreads = 8;
constexpr size_t kBlock = 32768;

int32_t CrcSetting(size_t i) { return static_cast<int32_t>(0xFFFFA010u ^ (static_cast<uint32_t>(i) << 4)); }

struct ThreadRun {
  int32_t open = -1, up = -1, down = -1;
  bool exact = false;
  std::vector<int32_t> reports;
  const void* helpers[4] = {};
  const void* packets = nullptr;
};

TEST(Threads, EightLinksTransferAtOnceEachWithItsOwnHelpers) {
  std::vector<sim::SimulatorOptions> devices(kThreads);
  for (size_t i = 0; i < kThreads; ++i) {
    devices[i].line.rate = 0;
    devices[i].device.crc_setting = CrcSetting(i);
  }
  test::DeviceFarm farm(devices);
  std::vector<ThreadRun> runs(kThreads);

  test::RunOnThreads(kThreads, 0, [&](size_t i) {
    ThreadRun& r = runs[i];
    r.helpers[0] = &ZrpString();
    r.helpers[1] = &ZrpTime();
    r.helpers[2] = &MorvixStandard();
    r.helpers[3] = MorvixFileTools().get();
    r.packets = &Packets();
    test::RecordingHost host;
    auto p = Protocole::Create();
    p->Upgrade(host.host());
    p->ProtocoleCRC(CrcSetting(i));
    p->LateAnswerAllowed(i % 2 == 0);
    p->Com->LetComPort(farm.port(i));
    p->Com->BaudRate(115200);
    r.open = p->Com->GetComPort() == farm.port(i) ? 0 : 1;
    if (r.open == 0) {
      std::mt19937 rng(static_cast<uint32_t>(i));
      TB data = TB::Zeros(kBlock);
      for (size_t k = 0; k < kBlock; ++k) data[static_cast<int64_t>(k)] = static_cast<uint8_t>(rng());
      r.up = p->Extend->CopyTBToZRPData(2, 0x1000, data, 0xFFFF);
      TB back;
      r.down = p->Extend->CopyZRPDataToTB(back, 2, 0x1000, static_cast<int32_t>(kBlock));
      r.exact = back == data && TB(farm.sim(i).Peek(2, 0x1000, kBlock)) == data;
    }
    r.reports = host.Numbers();
    p->Destroy();
  });

  std::set<const void*> helpers, packets;
  for (size_t i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    const ThreadRun& r = runs[i];
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.up, 0);
    EXPECT_EQ(r.down, 0);
    EXPECT_TRUE(r.exact);
    EXPECT_TRUE(r.reports.empty());
    helpers.insert(std::begin(r.helpers), std::end(r.helpers));
    packets.insert(r.packets);
  }
  EXPECT_EQ(helpers.size(), 4 * kThreads) << "every thread has helpers of its own";
  EXPECT_EQ(packets.size(), kThreads) << "and its own packet library";
}

}  // namespace
}  // namespace brevlink
