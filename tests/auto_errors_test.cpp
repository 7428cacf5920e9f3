/*
 * Checks how AutoErrors turns a 16-byte device answer into fields, numbered reports to the host
 * and a readable text. Each test builds a ScriptedRig, takes the mAE object of its protocol,
 * passes DecodeAnswer a Variant and then looks at the fields and at the numbers the rig's host
 * received. The host's answer function supplies the status that comes back, so tests set it before
 * decoding wherever the status or the moment of the call matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "autoerrors/auto_errors.h"
#include "tests/support/scripted_port.h"

namespace brevlink {
namespace {

using test::ScriptedRig;

// A 16-byte answer whose bytes 3 to 12 are `report`; header and trailer
// bytes are filled with values the decoder must ignore.
TB Answer(const std::vector<uint8_t>& report) {
  TB a{0xAA, 0x77, 0x04};
  for (uint8_t b : report) a.bytes().push_back(b);
  // Three header bytes and ten report bytes make 13. A shorter report is padded with zeros and a
  // longer one cut, so the three trailer bytes always land at 13 to 15.
  a.bytes().resize(13, 0);
  for (uint8_t b : {0x5A, 0xA5, 0x55}) a.bytes().push_back(b);
  return a;
}

// The literal is above the int32_t range, so the cast yields the negative number with the same
// bits: 0x80040029 becomes -2147221463. Reports and statuses are compared in this signed form.
constexpr int32_t kFlash = static_cast<int32_t>(0x80040029);
constexpr int32_t kBadPC = static_cast<int32_t>(0x8004002A);
constexpr int32_t kNoGroup = static_cast<int32_t>(0x8004002B);
constexpr int32_t kDenied = static_cast<int32_t>(0x8004002C);

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> report;  // bytes 3 to 12
  // The numbers the host must receive, in this order; empty when the report must raise nothing.
  std::vector<int32_t> reports;
  std::string text;
  // Extra checks on single fields. It may be null, and the loop then skips it.
  std::function<void(const AutoErrors&)> fields;
};

// Decoding, the reports it makes and the text of the result, case by case.
TEST(AutoErrors, DecodesReportsAndRenders) {
  // The report's index 0 is byte 3 of the answer, so index 5 is byte 8 and index 9 is byte 12. In
  // the accented texts a literal is broken after an escape when the next letter is c: a hex escape
  // takes in every hex digit that follows, and c is one.
  const std::vector<DecodeCase> cases = {
      {"all zero",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       "",
       [](const AutoErrors& ae) {
         EXPECT_TRUE(ae.AE_Nothing);
         EXPECT_TRUE(ae.AE_IsInKernel);
         EXPECT_EQ(ae.AE_ExecGroupNo, 2);  // kept: byte 3 is 0
         EXPECT_EQ(ae.AE_LastCommandExecuted, 0);
         EXPECT_FALSE(ae.AE_FlashError || ae.AE_BadPCCommand || ae.AE_StartupEnd || ae.AE_IsCopying);
       }},
      {"byte 3 0x6D",
       {0x6D, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       "",
       [](const AutoErrors& ae) {
         // 0x6D is 0110 1101. The whole byte is the command, 109; the expected UART number 0
         // agrees with bit 1, and the expected group 3 with bits 2 and 3.
         EXPECT_EQ(ae.AE_LastCommandExecuted, 109);
         EXPECT_EQ(ae.AE_UARTNo, 0);
         EXPECT_EQ(ae.AE_ExecGroupNo, 3);
       }},
      {"byte 3 0x06",
       {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       "",
       [](const AutoErrors& ae) {
         // 0x06 is 0000 0110: bit 1 is set, and bits 2 and 3 read as 1.
         EXPECT_EQ(ae.AE_UARTNo, 1);
         EXPECT_EQ(ae.AE_ExecGroupNo, 1);
       }},
      {"flash errors",
       {0, 0, 0, 0, 0, 0x18, 0, 0, 0, 0},
       {kFlash},
       "Other errors: 24\r\n ErasingFLASHError ProgrammingFLASHError\r\n",
       [](const AutoErrors& ae) {
         // 0x18 sets two flash flags, yet the host gets kFlash once. The later case with 0x23 (32
         // + 2 + 1) raises three numbers, and there the order of the reports differs from the
         // order of the names in the text.
         EXPECT_TRUE(ae.AE_ErasingFLASHError && ae.AE_ProgrammingFLASHError && ae.AE_FlashError);
         EXPECT_FALSE(ae.AE_Nothing);
       }},
      {"three reports",
       {0, 0, 0, 0, 0, 0x23, 0, 0, 0, 0},
       {kBadPC, kNoGroup, kDenied},
       "Other errors: 35\r\n BadPCCommand PermissionDenied NoGroupFree\r\n",
       nullptr},
      {"erasing and bad command",
       {0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0},
       {kFlash, kBadPC},
       "Other errors: 9\r\n BadPCCommand ErasingFLASHError\r\n",
       nullptr},
      {"stored flags raise nothing",
       {0, 0, 0, 0, 0, 0xC4, 0, 0, 0, 0},
       {},
       "Other errors: 196\r\n LastAENotSend ReadError BadGroupCommand\r\n",
       [](const AutoErrors& ae) { EXPECT_TRUE(ae.AE_LastAENotSend && ae.AE_ReadError && ae.AE_BadGroupCommand); }},
      {"copying",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC5},
       {},
       "",
       [](const AutoErrors& ae) {
         EXPECT_TRUE(ae.AE_IsCopying);
         EXPECT_EQ(ae.AE_CommandRunning, 0xC5);
         EXPECT_EQ(ae.AE_CommandWorking, 0xC5);
         EXPECT_TRUE(ae.AE_Nothing);  // byte 12 is not part of the report's content
       }},
      {"test indirect running",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0},
       {},
       "",
       [](const AutoErrors& ae) { EXPECT_FALSE(ae.AE_IsCopying); }},
      {"executing from flash",
       {0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
       {},
       "",
       [](const AutoErrors& ae) {
         // The 1 sits at index 8, byte 11. Unlike byte 12 in the copying case, it counts as
         // content and makes AE_Nothing false.
         EXPECT_FALSE(ae.AE_IsInKernel);
         EXPECT_FALSE(ae.AE_Nothing);
         EXPECT_EQ(ae.AE_ExecFlash2, 1);
       }},
      {"uart crc", {0, 11, 0, 0, 0, 0, 0, 0, 0, 0}, {}, "Uart Error: Erreur CRC\r\n", nullptr},
      {"uart code without text", {0, 200, 0, 0, 0, 0, 0, 0, 0, 0}, {}, "Uart Error: \r\n", nullptr},
      {"uart text with accents",
       {0, 7, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       // UTF-8 accents, spelt out byte by byte.
       "Uart Error: Erreur d 'exclusivit\xC3\xA9 d'\xC3\xA9"
       "criture dans la pile d'\xC3\xA9"
       "criture/copie en \xC3\xA9"
       "criture\r\n",
       nullptr},
      {"uart length",
       {0, 4, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       "Uart Error: On demande une ecriture (ou un test direct) et la size ne correspond pas \xC3\xA0 lenght\r\n",
       nullptr},
      {"frame errors",
       {0, 0, 9, 3, 7, 0, 0, 0, 0, 0},
       {},
       "3 erreurs: first: 7 - Last: 9\r\n",
       [](const AutoErrors& ae) {
         // Bytes 5, 6 and 7 hold the last packet, the count and the first packet; the text prints
         // them as count, first, last.
         EXPECT_EQ(ae.AE_LastPacket, 9);
         EXPECT_EQ(ae.AE_ErrorCount, 3);
         EXPECT_EQ(ae.AE_FirstPacket, 7);
       }},
      {"state flags",
       {0, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0},
       {},
       "Infos: 160\r\n UserConnected StartupEnd\r\n",
       [](const AutoErrors& ae) {
         // 0xA0 is 128 + 32, two flags. The next case uses 0x5F, its complement, so the two
         // together cover all eight bits of this byte.
         EXPECT_TRUE(ae.AE_UserConnected && ae.AE_StartupEnd);
         EXPECT_FALSE(ae.AE_DisconnectGroup);
         EXPECT_EQ(ae.AE_Info, 0xA0);
       }},
      {"other state flags",
       {0, 0, 0, 0, 0, 0, 0x5F, 0, 0, 0},
       {},
       "Infos: 95\r\n IsErasingFLASH IsProgrammingFlash ReadStackSuspended JTAGmode LastTestResult "
       "DisconnectGroup\r\n",
       nullptr},
      {"everything at once",
       {0x6F, 1, 2, 3, 4, 0x10, 0x01, 0x12, 0x34, 0x56},
       {kFlash},
       "Uart Error: Octet de start incorrect\r\n3 erreurs: first: 4 - Last: 2\r\n"
       "Other errors: 16\r\n ProgrammingFLASHError\r\nInfos: 1\r\n IsErasingFLASH\r\n",
       [](const AutoErrors& ae) {
         // Distinct nonzero values in each byte show up any two fields that were swapped.
         EXPECT_EQ(ae.AE_LastCommandExecuted, 0x6F);
         EXPECT_EQ(ae.AE_UARTNo, 1);
         EXPECT_EQ(ae.AE_ExecGroupNo, 3);
         EXPECT_EQ(ae.AE_UARTError, 1);
         EXPECT_EQ(ae.AE_OtherErrors, 0x10);
         EXPECT_EQ(ae.AE_ExecFlash1, 0x12);
         EXPECT_EQ(ae.AE_ExecFlash2, 0x34);
         EXPECT_EQ(ae.AE_CommandRunning, 0x56);
         EXPECT_FALSE(ae.AE_IsInKernel);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRig rig;
    auto ae = rig.proto->mAE;
    // A value no case decodes to, so the all-zero case can tell a group that was kept from one
    // that was overwritten.
    ae->AE_ExecGroupNo = 2;
    // The host answers each report with its own number + 1, so the status
    // shows which report came last.
    rig.host.answer = [](int32_t n) { return n + 1; };
    const int32_t status = ae->DecodeAnswer(Variant(Answer(c.report)));
    EXPECT_EQ(rig.host.Numbers(), c.reports);
    // With kFlash then kBadPC the status must be kBadPC + 1: the answer to the last report wins.
    // Without a report it is 0.
    EXPECT_EQ(status, c.reports.empty() ? 0 : c.reports.back() + 1);
    for (const auto& r : rig.host.reports) EXPECT_EQ(r.source, ObjectRef(ae));
    EXPECT_EQ(ae->GetErrorString(), c.text);
    if (c.fields) c.fields(*ae);
  }
}

TEST(AutoErrors, FieldsAreSetBeforeTheFirstReport) {
  ScriptedRig rig;
  auto ae = rig.proto->mAE;
  std::vector<bool> seen;
  rig.host.answer = [&](int32_t n) {
    // Runs inside DecodeAnswer, once for each report. 0x23 raises three, and a field assigned only
    // after the first report would put a false at the front.
    seen.push_back(ae->AE_PermissionDenied && ae->AE_NoGroupFree && ae->AE_CommandRunning == 0x42);
    return n;
  };
  (void)ae->DecodeAnswer(Variant(Answer({0, 0, 0, 0, 0, 0x23, 0, 0, 0, 0x42})));
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
}

TEST(AutoErrors, MalformedReportChangesOnlyTwoFields) {
  TB longer = Answer({0x6D, 1, 2, 3, 4, 0x23, 6, 7, 8, 9});
  longer.bytes().push_back(0);
  // One byte too many, a number, an empty Variant and an empty byte array. The long answer would
  // set the command, PermissionDenied and three reports if it were decoded, so the checks below
  // would notice.
  for (const Variant& v : {Variant(longer), Variant(int32_t{5}), Variant(), Variant(TB())}) {
    ScriptedRig rig;
    auto ae = rig.proto->mAE;
    // Both fields start with values a wrong decode would disturb: 33 must survive, and true must
    // turn false.
    ae->AE_LastCommandExecuted = 33;
    ae->AE_Nothing = true;
    EXPECT_EQ(ae->DecodeAnswer(v), 0);
    EXPECT_TRUE(ae->ZRPError);
    EXPECT_FALSE(ae->AE_Nothing);
    EXPECT_EQ(ae->AE_LastCommandExecuted, 33);
    EXPECT_FALSE(ae->AE_PermissionDenied);
    EXPECT_TRUE(rig.host.reports.empty());
  }
}

TEST(AutoErrors, ArrayOfValuesIsDecodedLikeBytes) {
  ScriptedRig rig;
  Variant::Array values;
  const TB answer = Answer({0x6D, 0, 0, 0, 0, 0, 0x80, 0, 0, 0});
  // Builds an array with one Variant for each byte, instead of a Variant holding the byte array
  // itself.
  for (uint8_t b : answer) values.emplace_back(b);
  EXPECT_EQ(rig.proto->mAE->DecodeAnswer(Variant(values)), 0);
  EXPECT_EQ(rig.proto->mAE->AE_LastCommandExecuted, 0x6D);
  EXPECT_TRUE(rig.proto->mAE->AE_StartupEnd);
  EXPECT_FALSE(rig.proto->mAE->ZRPError);
}

TEST(AutoErrors, NothingStaysFalseWhileTheExchangeFailedAndDecodeNeverClearsIt) {
  ScriptedRig rig;
  auto ae = rig.proto->mAE;
  // The same all-zero report makes AE_Nothing true in the table above; only the error flag set
  // beforehand differs here.
  ae->ZRPError = true;
  EXPECT_EQ(ae->DecodeAnswer(Variant(Answer({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))), 0);
  EXPECT_TRUE(ae->ZRPError);
  EXPECT_FALSE(ae->AE_Nothing);
}

TEST(AutoErrors, WithoutHostTheNumberComesBack) {
  ScriptedRig rig;
  rig.proto->Upgrade(nullptr);
  // With no host attached nobody can answer, so SetError returns the number it was given.
  EXPECT_EQ(rig.proto->mAE->SetError(5), 5);
  // A host answering 0 turns the device's complaint into success.
  rig.proto->Upgrade(rig.host.host());
  rig.host.answer = [](int32_t) { return 0; };
  EXPECT_EQ(rig.proto->mAE->DecodeAnswer(Variant(Answer({0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}))), 0);
  EXPECT_EQ(rig.host.Numbers(), (std::vector<int32_t>{kBadPC}));
}

}  // namespace
}  // namespace brevlink
