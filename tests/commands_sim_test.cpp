// The command set end to end: a protocol object on a pseudo-terminal with the
// simulated device behind it.
#include <gtest/gtest.h>

#include "autoerrors/auto_errors.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "tests/support/recording_packet_library.h"
#include "tests/support/sim_link.h"

namespace brevlink {
namespace {

constexpr int32_t kTimeOut = static_cast<int32_t>(0x80040001);
constexpr int32_t kNoGroupFree = static_cast<int32_t>(0x8004002B);
constexpr int32_t kNotValidated = static_cast<int32_t>(0x80042003);

TB Bytes(const sim::Bytes& b) { return TB(b); }

class CommandsOnDevice : public ::testing::Test {
 protected:
  explicit CommandsOnDevice(test::SimLinkOptions options = {}) : link_(std::move(options)), p_(link_.protocole()) {}
  void SetUp() override { ASSERT_EQ(link_.open_status(), 0); }
  // Short read limits: a lost read fails in a quarter of a second.
  void QuickReadFailures() {
    p_.ReadBaseTimeOut = 100;
    p_.ReadCharTimeOut = 10;
    p_.MAX_READ_ERROR(1);
  }
  test::SimLink link_;
  Protocole& p_;
};

TEST_F(CommandsOnDevice, WriteThenReadBack) {
  struct Case {
    uint8_t location;
    int32_t address;
    size_t n;
  } cases[] = {{3, 0x1000, 10}, {5, 0xFF00, 256}, {1, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    TB data = TB::Zeros(c.n);
    for (size_t i = 0; i < c.n; ++i) data[static_cast<int64_t>(i)] = static_cast<uint8_t>(i * 7 + c.location);
    EXPECT_EQ(p_.WWrite(0, 0, 0, 1, c.location, c.address, 1, data), 0);
    EXPECT_EQ(Bytes(link_.Peek(c.location, static_cast<uint16_t>(c.address), c.n)), data);

    TB back{0xEE};
    EXPECT_EQ(p_.Read(back, 0, 0, 0, 0, c.location, c.address, 1, static_cast<uint8_t>(c.n & 0xFF), 1), 0);
    EXPECT_EQ(back, data);
  }
  EXPECT_TRUE(link_.host().reports.empty());
}

TEST_F(CommandsOnDevice, ReadVGivesTheBytesOrNothingAfterAFailure) {
  link_.Poke(3, 0x2000, {0xDE, 0xAD, 0xBE, 0xEF});
  const Variant v = p_.ReadV(0, 0, 0, 0, 3, 0x2000, 1, 4, 1);
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.ToArray().size(), 4u);
  EXPECT_EQ(v.ToArray()[0], Variant(uint8_t{0xDE}));
  EXPECT_EQ(v.ToArray()[3], Variant(uint8_t{0xEF}));

  QuickReadFailures();
  link_.sim().IgnoreNextFrames(1);
  EXPECT_TRUE(p_.ReadV(0, 0, 0, 0, 3, 0x2000, 1, 4, 1).IsEmpty());
  EXPECT_EQ(link_.host().Numbers(), std::vector<int32_t>{kTimeOut});
}

TEST_F(CommandsOnDevice, ExecutionsTakeGroupsUntilNoneIsFree) {
  uint8_t first = 9, second = 9;
  EXPECT_EQ(p_.Execute(first, 0, 0, 0, 3, 0x500, 1, false), 0);
  EXPECT_EQ(p_.Execute(second, 0, 0, 0, 3, 0x500, 1, true), 0);
  EXPECT_NE(first, second);
  EXPECT_LT(first, 4);
  EXPECT_LT(second, 4);

  uint8_t g = 9;
  TB group{0};  // an end-return right away: the group stays taken until killed
  EXPECT_EQ(p_.ExecuteImmediateByStack(g, group), 0);
  EXPECT_EQ(p_.ExecuteImmediateByGroup(g, 0, 0, false, 1, group), 0);
  EXPECT_TRUE(link_.host().reports.empty());

  p_.MAX_WRITE_ERROR(1);
  uint8_t fifth = 9;
  EXPECT_EQ(p_.Execute(fifth, 0, 0, 0, 3, 0x500, 1, false), kNoGroupFree);
  EXPECT_EQ(fifth, 9);
  EXPECT_TRUE(p_.mAE->AE_NoGroupFree);
  ASSERT_FALSE(link_.host().reports.empty());
  for (int32_t n : link_.host().Numbers()) EXPECT_EQ(n, kNoGroupFree);

  // Killing a group frees it for the next execution.
  link_.host().reports.clear();
  EXPECT_EQ(p_.KillGroup(second, 1), 0);
  uint8_t again = 9;
  EXPECT_EQ(p_.Execute(again, 0, 0, 0, 3, 0x500, 1, false), 0);
  EXPECT_EQ(again, second);
}

TEST_F(CommandsOnDevice, TestsSetTheLastTestResult) {
  link_.Poke(3, 0x10, {5, 6, 7});
  link_.Poke(4, 0x200, {5, 6, 7});
  link_.Poke(4, 0x300, {5, 6, 8});
  struct Case {
    const char* name;
    std::function<int32_t(Protocole&)> run;
    bool result;
  } cases[] = {
      {"direct, equal",
       [](Protocole& p) {
         TB d{5, 6, 7};
         return p.TestDirect(255, 0, 0, 1, 3, 0x10, 1, d);
       },
       true},
      {"direct, not equal",
       [](Protocole& p) {
         TB d{5, 6, 9};
         return p.TestDirect(255, 0, 0, 1, 3, 0x10, 1, d);
       },
       false},
      {"direct, lower",
       [](Protocole& p) {
         TB d{5, 6, 9};
         return p.TestDirect(0, 0, 255, 1, 3, 0x10, 1, d);
       },
       true},
      {"indirect, equal", [](Protocole& p) { return p.TestIndirect(255, 0, 0, 1, 3, 0x10, 1, 3, 4, 0x200); }, true},
      {"indirect, not equal", [](Protocole& p) { return p.TestIndirect(255, 0, 0, 1, 3, 0x10, 1, 3, 4, 0x300); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(p_), 0);
    EXPECT_EQ(p_.mAE->AE_LastTestResult, c.result);
  }
  EXPECT_TRUE(link_.host().reports.empty());
}

TEST_F(CommandsOnDevice, GetInfoZeroIsTheIdentification) {
  TB tb;
  EXPECT_EQ(p_.GetInfo(tb, 0), 0);
  EXPECT_EQ(tb, TB::FromText("Brevlink ZRP device simulator"));
  ASSERT_TRUE(p_.LastReadFull.IsBytes());
  EXPECT_EQ(p_.LastReadFull.ToTB().size(), tb.size() + 12);
}

// The status report's error count doubles as the acknowledgement's validation
// byte: after a frame the device refused, the next acknowledgement is not
// validated, and the device clears its count once it has reported it.
TEST_F(CommandsOnDevice, StatusRequestAfterABadFrameCarriesTheErrorCount) {
  auto packets = std::make_shared<test::RecordingPacketLibrary>();
  ScopedPacketLibrary scoped(packets);
  // To every device, so that the device counts it without answering.
  TB bad(test::BuildFrame(0x81, 3, 0, 1, 2, {1, 2}, 255));
  bad[9 + 2] ^= 0xFF;
  EXPECT_EQ(p_.Com->ComEnvoi(bad, true), 0);
  ASSERT_TRUE(link_.sim().WaitForReceived(1, 2000));

  // The report's error count is the answer asked for: decoded, not refused.
  EXPECT_EQ(p_.ReadAutoError(), 0);
  EXPECT_TRUE(link_.host().reports.empty());
  EXPECT_EQ(p_.mAE->AE_ErrorCount, 1);
  EXPECT_EQ(p_.mAE->AE_UARTError, 11);  // CRC
  EXPECT_EQ(packets->CallsNamed("VerifyCRC").size(), 1u);

  // Reported once: the next report is clean.
  EXPECT_EQ(p_.ReadAutoError(), 0);
  EXPECT_EQ(p_.mAE->AE_ErrorCount, 0);
  EXPECT_EQ(p_.mAE->AE_UARTError, 0);
  EXPECT_TRUE(link_.host().reports.empty());
}

TEST_F(CommandsOnDevice, VirtualLocationsGoThroughTheDevicesTable) {
  // Table at 9:0x400; virtual location 2 -> real 3:0x3000.
  link_.Poke(9, 0x400 + 4 * 2, {0, 3, 0x00, 0x30});
  link_.Poke(3, 0x3000, {0x11, 0x22, 0x33, 0x44});
  link_.Poke(2, 0x0000, {0xA1, 0xA2, 0xA3, 0xA4});
  p_.VirtualLoc = 9;
  p_.VirtualAdr = 0x400;
  ASSERT_EQ(p_.NopEndRet(1), 0);  // a status report: the device runs its kernel
  ASSERT_TRUE(p_.mAE->AE_IsInKernel);

  size_t before = link_.sim().ReceivedFrames().size();
  TB tb;
  EXPECT_EQ(p_.Read(tb, 0, 0, 1, 0, 2, 0, 1, 4, 1), 0);
  EXPECT_EQ(tb, (TB{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(link_.sim().ReceivedFrames().size(), before + 2);

  p_.mAE->AE_IsInKernel = false;
  before = link_.sim().ReceivedFrames().size();
  EXPECT_EQ(p_.Read(tb, 0, 0, 1, 0, 2, 0, 1, 4, 1), 0);
  EXPECT_EQ(tb, (TB{0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(link_.sim().ReceivedFrames().size(), before + 1);
  EXPECT_TRUE(link_.host().reports.empty());
}

TEST_F(CommandsOnDevice, CopySuspendAndResetReachTheDevice) {
  link_.Poke(3, 0x100, {1, 2, 3, 4, 5});
  EXPECT_EQ(p_.Copy(0, 0, 0, 1, 4, 0x800, 1, 5, 3, 0x100), 0);
  EXPECT_EQ(Bytes(link_.Peek(4, 0x800, 5)), (TB{1, 2, 3, 4, 5}));

  EXPECT_EQ(p_.Suspend(0, 1, 1000), 0);
  EXPECT_EQ(p_.ReadAutoError(), 0);
  EXPECT_TRUE(p_.mAE->AE_ReadStackSuspended);

  // No acknowledgement for a reset: it returns at once, and the device has
  // forgotten its RAM once it has taken the frame.
  const size_t before = link_.sim().Received().size();
  EXPECT_EQ(p_.ResetCPU(false), 0);
  ASSERT_TRUE(link_.sim().WaitForReceived(before + 1, 2000));
  EXPECT_EQ(Bytes(link_.Peek(4, 0x800, 5)), TB::Zeros(5));
  EXPECT_TRUE(link_.host().reports.empty());
}

}  // namespace
}  // namespace brevlink
