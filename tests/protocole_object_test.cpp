/*
 * Checks the state and lifetime of a Protocole and the objects it owns, with a recording packet
 * library and a fake serial control in place. Create sets the defaults and hands the CRC value to
 * the packet library. SetError, on the Protocole or an owned object, returns the number unchanged
 * while no host is set; after Upgrade the host is called and its answer is returned. Destroy, or
 * dropping the last reference, releases the owned objects.
 */
#include <gtest/gtest.h>

#include "autoerrors/auto_errors.h"
#include "internal/internal_protocole.h"
#include "protocol/crc16.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/object_registry.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_packet_library.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

class ProtocoleTest : public ::testing::Test {
 protected:
  // Declared before the guard that takes it. A test body creates its Protocole only after all
  // three members are in place, which lets the SetCRC call made inside Create be recorded.
  std::shared_ptr<test::RecordingPacketLibrary> packets_ = std::make_shared<test::RecordingPacketLibrary>();
  ScopedPacketLibrary scoped_packets_{packets_};
  ScopedRegistration control_{kSerialControlName, [] { return std::make_shared<test::FakeSerialControl>(); }};
};

TEST_F(ProtocoleTest, NewObjectHasTheDefaults) {
  auto p = Protocole::Create();
  EXPECT_EQ(p->ReadAutoErrorTimeOut, 500);
  EXPECT_EQ(p->ReadSeqTimeOut, 5000);
  EXPECT_EQ(p->WriteTimeOut, 5000);
  EXPECT_EQ(p->ReadBaseTimeOut, 400);
  EXPECT_EQ(p->ReadCharTimeOut, 50);
  EXPECT_EQ(p->FullCopyTimeOut, 15000);
  EXPECT_EQ(p->MAX_WRITE_ERROR(), 3);
  EXPECT_EQ(p->MAX_READ_ERROR(), 3);
  EXPECT_FALSE(p->LateAnswerAllowed());
  EXPECT_FALSE(p->WriteLateCheck());
  EXPECT_FALSE(p->ReadLateCheck());
  EXPECT_EQ(p->ProtocoleCRC(), -24560);
  EXPECT_EQ(p->GroupUART, 0);
  EXPECT_EQ(p->NbEquipement, 0);
  EXPECT_EQ(p->VirtualLoc, 0);
  EXPECT_EQ(p->VirtualAdr, 0);
  EXPECT_EQ(p->Equipement, 0);
  EXPECT_TRUE(p->LastReadFull.IsEmpty());
  EXPECT_EQ(p->Upgrade(), nullptr);
  EXPECT_EQ(p->AE(), p->mAE);
  EXPECT_TRUE(p->ProgressStack.empty());
  EXPECT_FALSE(p->WritePending);
  EXPECT_FALSE(p->ReadPending);
  EXPECT_FALSE(p->LastAnswer.allocated());
  // Create alone already makes this call, and the value arrives with its sign, as -24560 and not
  // 40976.
  ASSERT_EQ(packets_->calls.size(), 1u);
  EXPECT_EQ(packets_->calls[0].name, "SetCRC");
  EXPECT_EQ(packets_->calls[0].args, std::vector<int64_t>{-24560});
}

TEST_F(ProtocoleTest, InitToDefaultRestoresOnlyTimeOutsLimitsAndLateFlag) {
  auto p = Protocole::Create();
  // Each value differs from its default, so a field that InitToDefault skipped would show. The CRC
  // value and the five fields set after it must survive the call.
  p->ReadAutoErrorTimeOut = 1;
  p->ReadSeqTimeOut = 2;
  p->WriteTimeOut = 3;
  p->ReadBaseTimeOut = 4;
  p->ReadCharTimeOut = 5;
  p->FullCopyTimeOut = 6;
  p->MAX_WRITE_ERROR(9);
  p->MAX_READ_ERROR(-1);
  p->LateAnswerAllowed(true);
  p->ProtocoleCRC(0);
  p->Equipement = 7;
  p->GroupUART = 1;
  p->VirtualLoc = 2;
  p->VirtualAdr = 0x300;
  p->NbEquipement = -5;
  p->InitToDefault();
  EXPECT_EQ(p->ReadAutoErrorTimeOut, 500);
  EXPECT_EQ(p->ReadSeqTimeOut, 5000);
  EXPECT_EQ(p->WriteTimeOut, 5000);
  EXPECT_EQ(p->ReadBaseTimeOut, 400);
  EXPECT_EQ(p->ReadCharTimeOut, 50);
  EXPECT_EQ(p->FullCopyTimeOut, 15000);
  EXPECT_EQ(p->MAX_WRITE_ERROR(), 3);
  EXPECT_EQ(p->MAX_READ_ERROR(), 3);
  EXPECT_FALSE(p->LateAnswerAllowed());
  EXPECT_EQ(p->ProtocoleCRC(), 0);
  EXPECT_EQ(p->Equipement, 7);
  EXPECT_EQ(p->GroupUART, 1);
  EXPECT_EQ(p->VirtualLoc, 2);
  EXPECT_EQ(p->VirtualAdr, 0x300);
  EXPECT_EQ(p->NbEquipement, -5);
}

TEST_F(ProtocoleTest, EveryCrcAssignmentReachesThePacketLibrary) {
  auto p = Protocole::Create();
  p->ProtocoleCRC(1234);
  p->ProtocoleCRC(1234);
  auto calls = packets_->CallsNamed("SetCRC");
  // One call from Create and two from the assignments: setting the same value again is not
  // skipped, so calls[1] is the first 1234.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].args[0], 1234);
  EXPECT_EQ(calls[2].args[0], 1234);
  EXPECT_EQ(packets_->crc_initial(), 1234);
}

TEST_F(ProtocoleTest, SetErrorGoesThroughTheHostObject) {
  auto p = Protocole::Create();
  EXPECT_EQ(p->SetError(7), 7);

  test::RecordingHost host;
  host.answer = [](int32_t) { return 0; };
  p->Upgrade(host.host());
  EXPECT_EQ(p->SetError(7), 0);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].source, p);
  EXPECT_EQ(host.reports[0].number, 7);
  EXPECT_EQ(host.reports[0].description, "");

  // The host may answer with a different number: -2147221503 comes back as -2147221502, so the
  // caller gets the answer and not what it passed in.
  host.answer = [](int32_t n) { return n + 1; };
  EXPECT_EQ(p->SetError(-2147221503, "why"), -2147221502);
  EXPECT_EQ(host.reports[1].description, "why");
}

TEST_F(ProtocoleTest, OwnedObjectsReportWithThemselvesAsSource) {
  auto p = Protocole::Create();
  EXPECT_EQ(p->mAE->SetError(5), 5);  // no host yet
  test::RecordingHost host;
  p->Upgrade(host.host());
  const std::vector<std::pair<OwnedObject*, ObjectRef>> owned = {
      {p->mAE.get(), p->mAE}, {p->Com.get(), p->Com}, {p->Extend.get(), p->Extend}, {p->Internal.get(), p->Internal}};
  for (auto& [obj, ref] : owned) EXPECT_EQ(obj->SetError(5), 5);
  // Four reports, not five, since the call before Upgrade reached no host. A host set after the
  // owned objects were built still reaches them.
  ASSERT_EQ(host.reports.size(), 4u);
  for (size_t i = 0; i < owned.size(); ++i) EXPECT_EQ(host.reports[i].source, owned[i].second);
}

TEST_F(ProtocoleTest, HostFailuresReachTheCaller) {
  auto p = Protocole::Create();
  auto no_error_member = HostObject::Make();
  p->Upgrade(no_error_member);
  try {
    p->SetError(7);
    // FAIL returns from the test if SetError does not throw: a host without an Error member must
    // surface as an exception, not as a status.
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kErrNoSuchMember);
  }
  try {
    p->Com->SetError(7);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kErrNoSuchMember);
  }
  auto host = HostObject::Make();
  auto err = HostObject::Make();
  // The host is reached in two steps, its Error property and then that object's SetError; here
  // both exist, but the answer cannot be turned into a number, which throws too.
  err->Method("SetError", [](Args) { return Variant("not a number"); });
  host->Property("Error", [err] { return Variant(ObjectRef(err)); });
  p->Upgrade(host);
  EXPECT_THROW(p->SetError(7), RuntimeError);
}

TEST_F(ProtocoleTest, DestroyReleasesEverythingAndMayRunTwice) {
  auto p = Protocole::Create();
  test::RecordingHost host;
  p->Upgrade(host.host());
  // Weak references, so the test itself keeps nothing alive and expired() shows whether Destroy
  // let go.
  std::weak_ptr<AutoErrors> ae = p->mAE;
  std::weak_ptr<ComPort> com = p->Com;
  std::weak_ptr<SerialControl> control = p->Com->Control();
  p->ProgressStack.push_back({HostObject::Make(), "Show"});
  p->Destroy();
  p->Destroy();
  EXPECT_EQ(p->Upgrade(), nullptr);
  EXPECT_EQ(p->mAE, nullptr);
  EXPECT_EQ(p->Com, nullptr);
  EXPECT_EQ(p->Extend, nullptr);
  EXPECT_EQ(p->Internal, nullptr);
  EXPECT_TRUE(p->ProgressStack.empty());
  EXPECT_TRUE(ae.expired());
  EXPECT_TRUE(com.expired());
  EXPECT_TRUE(control.expired());
  EXPECT_EQ(p->SetError(7), 7);
}

TEST_F(ProtocoleTest, ReleasingTheLastReferenceDestroys) {
  auto p = Protocole::Create();
  std::weak_ptr<Protocole> weak = p;
  std::shared_ptr<AutoErrors> ae = p->mAE;  // a host may keep an owned object
  std::weak_ptr<ComPort> com = p->Com;
  p.reset();
  EXPECT_TRUE(weak.expired());  // owned objects do not keep their owner alive
  EXPECT_TRUE(com.expired());
  EXPECT_EQ(ae->SetError(3), 3);  // owner gone: nothing to report to
}

TEST_F(ProtocoleTest, NbEquipementKeepsAnyValue) {
  auto p = Protocole::Create();
  // Both ends of int16_t and zero come back as stored; nothing is clamped, negative values
  // included.
  for (int16_t v : {int16_t{-32768}, int16_t{0}, int16_t{32767}}) {
    p->NbEquipement = v;
    EXPECT_EQ(p->NbEquipement, v);
  }
}

}  // namespace
}  // namespace brevlink
