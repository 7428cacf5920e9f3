// What the commands give back: group numbers, ReadV's array, the caller's
// byte array, and the virtual-address translation in front of a command.
#include "autoerrors/auto_errors.h"
#include "tests/support/capture_link.h"
#include "tests/support/hex.h"

namespace brevlink {
namespace {

using test::FromHex;
using test::ToHex;

constexpr int32_t kTimeOut = static_cast<int32_t>(0x80040001);

class CommandResults : public test::CaptureLinkTest {};

TEST_F(CommandResults, ExecutionsGiveTheGroupOfTheirAcknowledgement) {
  port_->ack_group = 3;  // the acknowledgement's control byte 0x6D for Execute
  uint8_t group = 0;
  EXPECT_EQ(p_->Execute(group, 0, 0, 0, 2, 0x100, 1, false), 0);
  EXPECT_EQ(p_->LastAnswer[3], 0x6D);
  EXPECT_EQ(group, 3);

  port_->ack_group = 1;
  TB d{1, 2};
  EXPECT_EQ(p_->ExecuteImmediateByStack(group, d), 0);
  EXPECT_EQ(group, 1);
  port_->ack_group = 2;
  EXPECT_EQ(p_->ExecuteImmediateByGroup(group, 1, 0x10, true, 1, d), 0);
  EXPECT_EQ(group, 2);

  // No acknowledgement: the group passed in stays.
  port_->reply = [](const TB&) { return TB(); };
  group = 7;
  EXPECT_EQ(p_->Execute(group, 0, 0, 0, 2, 0x100, 1, false), kTimeOut);
  EXPECT_EQ(group, 7);
}

TEST_F(CommandResults, GroupOfAnExecutionWithoutAnyAcknowledgementYetFails) {
  // With late checking the first frame's acknowledgement is still pending, and
  // none has ever been accepted: reading the group fails after the send.
  p_->LateAnswerAllowed(true);
  p_->WriteLateCheck(true);
  uint8_t group = 5;
  EXPECT_EQ(p_->Execute(group, 0, 0, 0, 2, 0x100, 1, false), 9);
  EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{9});
  EXPECT_EQ(group, 5);
  EXPECT_EQ(port_->sent.size(), 1u);
}

TEST_F(CommandResults, ReadVGivesAnArrayOfBytesOrNothing) {
  const Variant v = p_->ReadV(0, 0, 0, 0, 3, 0x2000, 1, 4, 1);
  ASSERT_TRUE(v.IsArray());
  const auto& a = v.ToArray();
  ASSERT_EQ(a.size(), 4u);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(a[i], Variant(i));  // the port answers 0, 1, 2, 3

  port_->reply = [](const TB&) { return TB(); };
  EXPECT_TRUE(p_->ReadV(0, 0, 0, 0, 3, 0x2000, 1, 4, 1).IsEmpty());
  EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{kTimeOut});
}

TEST_F(CommandResults, ReadReplacesTheCallersArrayByIterateFirst) {
  // With late reads and nothing pending the read returns at once: the array
  // holds what the frame was built from.
  p_->LateAnswerAllowed(true);
  p_->ReadLateCheck(true);
  TB tb{9, 9, 9, 9, 9};
  EXPECT_EQ(p_->Read(tb, 0, 0, 0, 0, 3, 0x2000, 1, 4, 0x42), 0);
  EXPECT_EQ(tb, TB{0x42});
  EXPECT_EQ(packets_->CallsNamed("CreatePacket").at(0).tb2, TB{0x42});
}

TEST_F(CommandResults, GetInfoGivesTheDataOfTheAnswer) {
  port_->info_text = "ZRP-42 v1.3";
  TB tb{1, 2, 3};
  EXPECT_EQ(p_->GetInfo(tb, 0), 0);
  EXPECT_EQ(tb, TB::FromText("ZRP-42 v1.3"));
}

// The device's table: one 4-byte entry per virtual location from VirtualAdr on.
class VirtualAddresses : public test::CaptureLinkTest {
 protected:
  void SetUp() override {
    CaptureLinkTest::SetUp();
    p_->mAE->AE_IsInKernel = true;
    p_->VirtualLoc = 5;
    p_->VirtualAdr = 0x100;
    port_->reply = [this](const TB& frame) {
      if (frame[4] == 5 && frame[3] == 0x40) {  // a table read: entry of virtual location (address - 0x101) / 4
        const int entry = (frame[5] + frame[6] * 256 - 0x101) / 4;
        return test::AnswerFrame(TB(frame.data() + 3, 6), table_.at(static_cast<size_t>(entry)));
      }
      return port_->DefaultReply(frame);
    };
  }
  std::vector<TB> table_ = {TB{0, 0, 0}, TB{7, 0x34, 0x12}, TB{8, 0xCD, 0xAB}};
};

TEST_F(VirtualAddresses, ACommandReachesTheTranslatedLocation) {
  TB tb;
  EXPECT_EQ(p_->Read(tb, 0, 0, 1, 0, 1, 0, 1, 4, 1), 0);
  ASSERT_EQ(port_->sent.size(), 2u);
  // The table read: VirtualLoc, VirtualAdr + 4 * 1 + 1, Step 1, Length 3, Iterate 1.
  EXPECT_EQ(ToHex(TB(port_->sent[0].data() + 3, 7)), "40050501010301");
  // The read itself: Virtual in bit 2, location 7, address 0x1234.
  EXPECT_EQ(ToHex(TB(port_->sent[1].data() + 3, 6)), "440734120104");
  EXPECT_EQ(tb.size(), 4u);
  EXPECT_TRUE(host_.reports.empty());

  // Without Virtual the table is not looked at.
  EXPECT_EQ(p_->Read(tb, 0, 0, 0, 0, 1, 0, 1, 4, 1), 0);
  ASSERT_EQ(port_->sent.size(), 3u);
  EXPECT_EQ(ToHex(TB(port_->sent[2].data() + 3, 6)), "400100000104");
}

TEST_F(VirtualAddresses, CopyTranslatesDestinationThenSource) {
  EXPECT_EQ(p_->Copy(0, 0, 1, 1, 1, 0, 1, 16, 2, 0), 0);
  ASSERT_EQ(port_->sent.size(), 3u);
  EXPECT_EQ(port_->sent[0][5], 0x05);  // entry of location 1
  EXPECT_EQ(port_->sent[1][5], 0x09);  // entry of location 2
  // Copy frame: control, dest 7:0x1234, Step, Length, source 8:0xABCD.
  EXPECT_EQ(ToHex(TB(port_->sent[2].data() + 3, 10)), "c507341201100008cdab");
}

TEST_F(VirtualAddresses, NoTranslationOutsideTheKernelOrWithoutTable) {
  struct Case {
    const char* name;
    bool in_kernel;
    uint8_t loc;
    int32_t adr;
  } cases[] = {{"not in kernel", false, 5, 0x100}, {"no table location", true, 0, 0x100}, {"no table address", true, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port_->sent.clear();
    p_->mAE->AE_IsInKernel = c.in_kernel;
    p_->VirtualLoc = c.loc;
    p_->VirtualAdr = c.adr;
    TB d{1};
    EXPECT_EQ(p_->WWrite(0, 0, 1, 1, 1, 0x20, 1, d), 0);
    ASSERT_EQ(port_->sent.size(), 1u);
    EXPECT_EQ(ToHex(TB(port_->sent[0].data() + 3, 6)), "850120000101");  // as given, Virtual bit set
  }
}

TEST_F(VirtualAddresses, ATranslationWithoutThreeBytesStopsTheCommand) {
  // The table read gets no answer. Whether the host lets that failure pass or
  // not, no translation was obtained: 9, and the command's frame stays home.
  for (int32_t host_answer : {1, 0}) {
    SCOPED_TRACE(host_answer);
    port_->sent.clear();
    host_.reports.clear();
    host_.answer = [host_answer](int32_t n) { return host_answer == 0 ? 0 : n; };
    port_->reply = [](const TB&) { return TB(); };
    TB d{1, 2};
    const int32_t status = p_->WWrite(0, 0, 1, 1, 1, 0, 1, d);
    EXPECT_EQ(host_.Numbers(), (std::vector<int32_t>{kTimeOut, 9}));
    EXPECT_EQ(status, host_answer == 0 ? 0 : 9);
    for (const auto& f : port_->sent) EXPECT_EQ(f[3], 0x40) << "only the table read goes out";
  }
}

}  // namespace
}  // namespace brevlink
