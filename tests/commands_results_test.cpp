// What the commands give back: group numbers, ReadV's array, the caller's
// byte array, and the virtual-address translation in front of a command.
#include "autoerrors/auto_errors.h"
#include "protocol/wire_format.h"
#include "tests/support/capture_link.h"
#include "tests/support/error_of.h"
#include "tests/support/hex.h"
#include "tests/support/scripted_port.h"
#include "tests/support/transfer_fixture.h"

namespace brevlink {
namespace {

using test::FromHex;
using test::ToHex;

constexpr int32_t kTimeOut = static_cast<int32_t>(0x80040001);
constexpr int32_t kBadFrame = static_cast<int32_t>(0x8004001F);
constexpr int32_t kNotValidated = static_cast<int32_t>(0x80042003);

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

// Under late write checking an execution still gives the group it started:
// an acknowledgement pending from an earlier frame is settled first, and the
// execution's own is awaited at once.
TEST_F(CommandResults, ExecutionsUnderLateCheckingGiveTheirOwnGroup) {
  p_->LateAnswerAllowed(true);
  p_->WriteLateCheck(true);
  TB d{1, 2};
  const std::function<int32_t(uint8_t&)> executions[] = {
      [&](uint8_t& g) { return p_->Execute(g, 0, 0, 0, 2, 0x100, 1, false); },
      [&](uint8_t& g) { return p_->ExecuteImmediateByStack(g, d); },
      [&](uint8_t& g) { return p_->ExecuteImmediateByGroup(g, 1, 0x10, true, 1, d); },
  };
  for (bool write_before : {false, true}) {
    for (size_t e = 0; e < 3; ++e) {
      SCOPED_TRACE(::testing::Message() << "execution " << e << (write_before ? " behind a write" : ""));
      port_->sent.clear();
      port_->ack_group = 0;
      TB one{1};
      if (write_before) {
        ASSERT_EQ(p_->WWrite(0, 0, 0, 1, 1, 0x500, 1, one), 0);
      }
      port_->ack_group = 3;
      uint8_t group = 7;
      EXPECT_EQ(executions[e](group), 0);
      EXPECT_EQ(group, 3);
      EXPECT_FALSE(p_->WritePending);
      EXPECT_EQ(port_->sent.size(), write_before ? 2u : 1u);
    }
  }
  EXPECT_TRUE(host_.reports.empty());

  // The earlier acknowledgement fails: the execution is not sent, its group
  // is not touched, and the failure is the status.
  port_->sent.clear();
  TB one{1};
  port_->reply = [this](const TB& f) {
    return f[3] == 0x81 ? test::BadCrc(port_->DefaultReply(f)) : port_->DefaultReply(f);
  };
  ASSERT_EQ(p_->WWrite(0, 0, 0, 1, 1, 0x500, 1, one), 0);
  uint8_t group = 7;
  EXPECT_EQ(p_->Execute(group, 0, 0, 0, 2, 0x100, 1, false), kBadFrame);
  EXPECT_EQ(group, 7);
  EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{kBadFrame});
  for (const TB& f : port_->sent) EXPECT_EQ(f[3], 0x81) << "only the write, and its retries";
}

// The status request is asked for its report: under late write checking the
// fields read after it are still this report's, behind a pending write too.
TEST_F(CommandResults, StatusRequestUnderLateCheckingGivesItsOwnReport) {
  p_->LateAnswerAllowed(true);
  p_->WriteLateCheck(true);
  uint8_t errors = 0;
  port_->reply = [&](const TB& f) {
    if (f[3] != 0x41) return port_->DefaultReply(f);
    std::vector<uint8_t> report(9, 0);
    report[2] = errors;  // answer byte 6: the device's error count
    return test::Acknowledgement(0x41, report);
  };
  for (bool write_before : {false, true}) {
    SCOPED_TRACE(write_before ? "behind a write" : "alone");
    TB one{1};
    if (write_before) {
      ASSERT_EQ(p_->WWrite(0, 0, 0, 1, 1, 0x500, 1, one), 0);
    }
    errors = write_before ? 9 : 5;
    EXPECT_EQ(p_->ReadAutoError(), 0);
    EXPECT_FALSE(p_->WritePending);
    EXPECT_EQ(p_->mAE->AE_ErrorCount, errors);
  }
  EXPECT_TRUE(host_.reports.empty());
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
  } cases[] = {
      {"not in kernel", false, 5, 0x100}, {"no table location", true, 0, 0x100}, {"no table address", true, 5, 0}};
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

// The public translation reports its own failures: nothing it meets is
// raised past it, and the location and address stay as they were.
TEST_F(VirtualAddresses, ResolveReportsWhatItMeets) {
  struct Case {
    const char* name;
    int32_t table;
    bool answered;
    std::vector<int32_t> reports;
  } cases[] = {
      {"table read unanswered", 0x100, false, {kTimeOut, 9}},
      {"entry address overflows", 0x7FFFFFFF, true, {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reports.clear();
    p_->VirtualAdr = c.table;
    if (!c.answered) port_->reply = [](const TB&) { return TB(); };
    uint8_t loc = 1;
    int32_t adr = 0x20;
    int32_t status = 0;
    EXPECT_EQ(test::ErrorOf([&] { status = p_->ResolveVirtualAddress(loc, adr); }), 0);
    EXPECT_EQ(status, c.reports.back());
    EXPECT_EQ(host_.Numbers(), c.reports);
    EXPECT_EQ(loc, 1);
    EXPECT_EQ(adr, 0x20);
  }
}

// A memory device with a translation table: virtual location 1 is the real
// location 7 from 0x1234 on.
class TranslationOnDevice : public test::TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    p->mAE->AE_IsInKernel = true;
    p->VirtualLoc = 2;
    p->VirtualAdr = 0x10;
    link->Poke(2, 0x15, TB{7, 0x34, 0x12});  // entry 1: byte 0 unread, location, address low, high
    link->Poke(3, 0x2000, a_);
    link->Poke(7, 0x1234, b_);
  }
  int32_t ReadA(TB& tb) { return p->Read(tb, 0, 0, 0, 0, 3, 0x2000, 1, 4, 1); }
  int32_t ReadVirtual(TB& tb) { return p->Read(tb, 0, 0, 1, 0, 1, 0, 1, 4, 1); }
  TB a_ = TB{0xA1, 0xB2, 0xC3, 0xD4};
  TB b_ = TB{0x11, 0x22, 0x33, 0x44};
};

// With late reading the table read is answered at once, and a read still
// pending is settled first: its data go to the caller owed them (the next
// read), never into the translation, and the command lands where the table
// says.
TEST_F(TranslationOnDevice, LateReadingNeitherFeedsNorLosesTheTranslation) {
  struct Step {
    const char* name;
    std::function<int32_t(TB&)> call;
    TB gives;  // empty: gives no data
  };
  const TB iterate{1};
  TB written{9, 8, 7};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    TB lands;  // at 7:0x1234 afterwards
  } cases[] = {
      {"write behind a pending read",
       {{"read a", [&](TB& tb) { return ReadA(tb); }, iterate},
        {"virtual write", [&](TB&) { return p->WWrite(0, 0, 1, 1, 1, 0, 1, written); }, {}},
        {"collect", [&](TB& tb) { return p->CheckReadPendingAnswer(tb); }, a_}},
       {9, 8, 7, 0x44}},
      {"read behind a pending read",
       {{"read a", [&](TB& tb) { return ReadA(tb); }, iterate},
        {"virtual read", [&](TB& tb) { return ReadVirtual(tb); }, a_},
        {"collect", [&](TB& tb) { return p->CheckReadPendingAnswer(tb); }, b_}},
       b_},
      {"virtual read, nothing pending",
       {{"virtual read", [&](TB& tb) { return ReadVirtual(tb); }, iterate},
        {"read a", [&](TB& tb) { return ReadA(tb); }, b_},
        {"collect", [&](TB& tb) { return p->CheckReadPendingAnswer(tb); }, a_}},
       b_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    p->LateAnswerAllowed(true);
    p->ReadLateCheck(true);
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.name);
      TB tb;
      EXPECT_EQ(s.call(tb), 0);
      if (!s.gives.empty()) {
        EXPECT_EQ(tb, s.gives);
      }
    }
    EXPECT_FALSE(p->ReadPending);
    EXPECT_TRUE(host.reports.empty());
    EXPECT_EQ(link->PeekRange(7, 0x1234, 4), c.lands);
    // The frame after each table read goes to the translated place.
    for (size_t k = 0; k + 1 < link->sent.size(); ++k) {
      if (link->sent[k][wire::kOffLocation] != 2) continue;
      EXPECT_EQ(link->sent[k + 1][wire::kOffLocation], 7);
      EXPECT_EQ(test::FrameAddress(link->sent[k + 1]), 0x1234);
    }
    TearDown();
  }
}

// With late write checking the table read goes out while an acknowledgement
// is pending: that acknowledgement is collected first, not flushed away, so a
// refusal of the earlier frame still reaches the caller owed it (the next
// write-type command) instead of the next frame's acknowledgement standing in
// for it.
TEST_F(TranslationOnDevice, LateWriteRefusalBeforeATranslationIsNotLost) {
  p->LateAnswerAllowed(true);
  p->WriteLateCheck(true);
  link->refuse = [](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x80 && test::FrameAddress(f) == 0x500; };
  TB first{5, 5}, second{6, 6};
  ASSERT_EQ(p->WWrite(0, 0, 0, 1, 1, 0x500, 1, first), 0);

  EXPECT_EQ(p->WWrite(0, 0, 1, 1, 1, 0, 1, second), kNotValidated ^ 0x100);
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kNotValidated});
  p->WriteLateCheck(false);
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kNotValidated});
  EXPECT_EQ(link->PeekRange(7, 0x1234, 2), second);
}

// A copy and an information request flush the input before they go out. A
// late acknowledgement still pending is collected first: a refusal of the
// earlier frame reaches the host at once and is the status of the next
// write-type command, the one owed it.
class FlushingExchangesOnDevice : public test::TransferFixture {};

TEST_F(FlushingExchangesOnDevice, DoNotThrowAPendingRefusalAway) {
  for (bool info : {false, true}) {
    SCOPED_TRACE(info ? "information request" : "copy");
    SetUp();
    p->LateAnswerAllowed(true);
    p->WriteLateCheck(true);
    link->refuse = [](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x80 && test::FrameAddress(f) == 0x500; };
    TB one{1}, two{2}, tb;
    ASSERT_EQ(p->WWrite(0, 0, 0, 1, 3, 0x500, 1, one), 0);

    EXPECT_EQ(info ? p->GetInfo(tb, 0) : p->Copy(0, 0, 0, 1, 3, 0x180, 1, 0x10, 3, 0x100), 0);
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kNotValidated});
    EXPECT_EQ(p->WWrite(0, 0, 0, 1, 3, 0x600, 1, two), kNotValidated ^ 0x100);
    p->WriteLateCheck(false);
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kNotValidated});
    EXPECT_EQ(link->Peek(3, 0x600), 2);
    TearDown();
  }
}

// Late answers of both kinds at once: a read sent while a write's
// acknowledgement is pending, and a write while a read's answer is. Neither
// send may flush the other kind's answer away nor mix its own answer in with
// it: a refused write is still reported to the caller owed it, and a read
// still gets its own bytes.
TEST_F(FlushingExchangesOnDevice, ReadsAndWritesDoNotThrowEachOthersAnswersAway) {
  const TB a{0xA1, 0xB2, 0xC3, 0xD4};
  for (bool read_late : {false, true}) {
    SCOPED_TRACE(read_late ? "reads late too" : "reads at once");
    SetUp();
    link->Poke(3, 0x10, a);
    p->LateAnswerAllowed(true);
    p->WriteLateCheck(true);
    p->ReadLateCheck(read_late);
    link->refuse = [](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x80 && test::FrameAddress(f) == 0x500; };
    TB one{1}, two{2}, tb;
    ASSERT_EQ(p->WWrite(0, 0, 0, 1, 3, 0x500, 1, one), 0);
    EXPECT_EQ(p->Read(tb, 0, 0, 0, 0, 3, 0x10, 1, 4, 1), 0);
    EXPECT_EQ(p->WWrite(0, 0, 0, 1, 3, 0x600, 1, two), kNotValidated ^ 0x100);
    if (read_late) {
      EXPECT_EQ(p->CheckReadPendingAnswer(tb), 0);
    }
    EXPECT_EQ(tb, a);
    p->WriteLateCheck(false);
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kNotValidated});
    EXPECT_EQ(link->Peek(3, 0x600), 2);
    EXPECT_FALSE(p->ReadPending);
    EXPECT_FALSE(p->WritePending);
    TearDown();
  }
}

}  // namespace
}  // namespace brevlink
