/*
 * Checks the encoders that turn one device operation into an internal packet plus its data part,
 * written into a TB that the caller passes in. Each test calls them through the Internal object of
 * a fresh Protocole and compares the return value, the TB and what the host was told. An encoder
 * returns 0 on success; on failure it reports a number to the host and returns the host's answer.
 * What the TB holds after a failure depends on the encoder and on the step that failed, and
 * several tests pin exactly that.
 */
#include <gtest/gtest.h>

#include <functional>

#include "internal/internal_protocole.h"
#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "shell/object_registry.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/hex.h"
#include "tests/support/recording_host.h"

namespace brevlink {
namespace {

using test::FromHex;
using test::RecordingHost;
using test::ToHex;

// Values wrap at 256: Bytes(256, 7) runs from 7 to 255 and then from 0 to 6, so a shifted or
// shortened copy shows up in a comparison.
TB Bytes(size_t n, uint8_t first = 0) {
  TB tb = TB::Zeros(n);
  for (size_t i = 0; i < n; ++i) tb[static_cast<int64_t>(i)] = static_cast<uint8_t>(first + i);
  return tb;
}

class InternalEncoder : public ::testing::Test {
 protected:
  // Declared first, so the fake control is registered before SetUp creates `p` and stays so until
  // after `p` is released; members are destroyed in reverse order.
  ScopedRegistration control_{kSerialControlName, [] { return std::make_shared<test::FakeSerialControl>(); }};
  void SetUp() override { p = Protocole::Create(); }
  InternalProtocole& enc() { return *p->Internal; }
  // A host that answers every report with number + 1000, so a returned status
  // is visibly the host's answer and not the bare number.
  void AttachHost() {
    // Tests that skip this step get the bare error number back, since no host is there to answer.
    host.answer = [](int32_t n) { return n + 1000; };
    p->Upgrade(host.host());
  }
  std::shared_ptr<Protocole> p;
  RecordingHost host;
};

// Every encoder against the bytes it must give: internal packet (control,
// location, address low/high, step, length — or the ten-byte copy form)
// followed by the data part. A stale TB is passed in each time.
TEST_F(InternalEncoder, EachEncoderGivesItsBytes) {
  // In the encoders with four leading flags, these go to bits 4, 3, 2 and 0 of the control byte,
  // while bit 1 comes from GroupUART. A flag of 255 sets its one bit just as 1 does.
  struct Case {
    const char* name;
    uint8_t group_uart;
    std::function<int32_t(InternalProtocole&, TB&)> encode;
    const char* expected;
  };
  // Suspend spreads its time over the location and address bytes: 1000 is 3 * 256 + 232, giving e8
  // and then 0300. For -300 the expected d4 ffff matches division that truncates toward zero, with
  // quotient -1 and remainder -44; an arithmetic shift would give feff instead.
  const Case cases[] = {
      {"Copy", 1,
       [](InternalProtocole& e, TB& tb) {
         // Flags 0, 1, 0, 1 with the group on make the low bits 01011, so the control byte is
         // 0xCB. The 16-bit values go low byte first: 0x1234 becomes 3412 and the length 0x300
         // becomes 0003.
         return e.CreateInternalCopy(tb, 0, 1, 0, 1, 2, 0x1234, 1, 0x300, 3, 0x5678);
       },
       "cb 02 3412 01 0003 03 7856"},
      {"Execute high priority", 1,
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalExecute(tb, 1, 0, 0, 0, 4, 0x100, 2, true); },
       "72 04 0001 55 00 02"},
      {"Execute without validation nor group", 0,
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalExecute(tb, 0, 0, 0, 0, 4, 0x100, 2, false); },
       "60 04 0001 00 00 02"},
      {"ExecuteImmediateByGroup", 1,
       [](InternalProtocole& e, TB& tb) {
         // The number 3 becomes the first data byte, so two bytes of data give a length of 03.
         return e.CreateInternalExecuteImmediateByGroup(tb, 1, 5, 0x2000, false, 3, FromHex("aabb"));
       },
       "a3 05 0020 00 03 03aabb"},
      {"EndRet", 1, [](InternalProtocole& e, TB& tb) { return e.CreateInternalEndRet(tb, 1); }, "03 00 0000 00 00 00"},
      {"Read, group only", 1,
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalRead(tb, 0, 0, 0, 0, 1, 0x1000, 1, 0, 1); },
       "42 01 0010 01 00 01"},
      {"Read sequential virtual", 0,
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalRead(tb, 255, 1, 255, 1, 7, 0xFFFF, 2, 254, 9); },
       "5d 07 ffff 02 fe 09"},
      {"Suspend ignores the group", 1,
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalSuspend(tb, 1, 1, 1000); }, "31 e8 0300 00 00 00"},
      {"Suspend negative time", 0, [](InternalProtocole& e, TB& tb) { return e.CreateInternalSuspend(tb, 0, 0, -300); },
       "20 d4 ffff 00 00 00"},
      {"TestDirect", 1,
       [](InternalProtocole& e, TB& tb) {
         return e.CreateInternalTestDirect(tb, 1, 0, 1, 1, 2, 0x10, 1, FromHex("010203"));
       },
       "b7 02 1000 01 03 010203"},
      {"TestInDirect", 1,
       [](InternalProtocole& e, TB& tb) {
         // The length 256 fits here as 0001 because this form has two length bytes, unlike Write
         // and TestDirect with their single one.
         return e.CreateInternalTestInDirect(tb, 0, 1, 0, 1, 1, 0x100, 1, 256, 2, 0x200);
       },
       "eb 01 0001 01 0001 02 0002"},
      {"Write", 1,
       [](InternalProtocole& e, TB& tb) {
         return e.CreateInternalWrite(tb, 0, 0, 255, 1, 1, 0x1000, 1, FromHex("01020304"));
       },
       "87 01 0010 01 04 01020304"},
      {"ResetCPU no flash", 1, [](InternalProtocole& e, TB& tb) { return e.CreateInternalResetCPU(tb, true); },
       "1c a5 a5a5 a5 a5 a5"},
      {"ResetCPU", 0, [](InternalProtocole& e, TB& tb) { return e.CreateInternalResetCPU(tb, false); },
       "18 a5 a5a5 a5 a5 a5"},
      {"KillGroup ignores the group", 1,
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalKillGroup(tb, 2, 1); }, "11 5a 5a5a 5a 5a 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case on the owner, so the encoder must read it at the time of the call.
    p->GroupUART = c.group_uart;
    // Sixteen old bytes, more than any expected packet has; an encoder that appended to the TB or
    // overwrote only part of it would leave some of them behind.
    TB tb = FromHex("deadbeefdeadbeefdeadbeefdeadbeef");
    EXPECT_EQ(c.encode(enc(), tb), 0);
    // Passing the expected text through FromHex and ToHex drops the spaces that group its fields.
    EXPECT_EQ(ToHex(tb), ToHex(FromHex(c.expected)));
  }
}

TEST_F(InternalEncoder, CopyFormLengthsPassUnchangedExcept65536) {
  // 65536 does not fit in two bytes and travels as 0000, the same bytes that a length of 0 gives.
  struct Case {
    int32_t length;
    const char* length_bytes;
  } cases[] = {{65536, "0000"}, {65535, "ffff"}, {256, "0001"}, {0, "0000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TB copy, test;
    ASSERT_EQ(enc().CreateInternalCopy(copy, 0, 0, 0, 1, 1, 0, 1, c.length, 1, 0x100), 0);
    ASSERT_EQ(enc().CreateInternalTestInDirect(test, 1, 0, 0, 1, 1, 0, 1, c.length, 1, 0x100), 0);
    // Ten hex digits cover control, location, two address bytes and step, so the length starts at
    // digit 10, low byte first.
    EXPECT_EQ(ToHex(copy).substr(10, 4), c.length_bytes);
    EXPECT_EQ(ToHex(test).substr(10, 4), c.length_bytes);
  }
}

// Writes and direct tests carry up to 256 bytes (256 travels as 0); one more
// is an overflow that leaves TB as it was.
TEST_F(InternalEncoder, DataPartOf256BytesTravelsAsZeroAnd257Overflows) {
  AttachHost();
  using Enc = std::function<int32_t(TB&, const TB&)>;
  const std::pair<const char*, Enc> encoders[] = {
      {"Write", [this](TB& tb, const TB& d) { return enc().CreateInternalWrite(tb, 0, 0, 0, 1, 1, 0x1000, 1, d); }},
      {"TestDirect",
       [this](TB& tb, const TB& d) { return enc().CreateInternalTestDirect(tb, 1, 0, 0, 1, 1, 0x1000, 1, d); }},
  };
  for (const auto& [name, encode] : encoders) {
    SCOPED_TRACE(name);
    // The full 256 bytes, starting at 7 so that the first data byte differs from the length byte
    // of 0 before it.
    const TB data = Bytes(256, 7);
    TB tb = FromHex("ff");
    ASSERT_EQ(encode(tb, data), 0);
    ASSERT_EQ(tb.Count(), 6 + 256);
    // The sixth byte is the length; 256 keeps only its low eight bits there.
    EXPECT_EQ(tb[5], 0);
    EXPECT_EQ(TB(tb.data() + 6, 256), data);

    host.reports.clear();
    TB kept = FromHex("0102");
    // The host's answer to number 6 is 1006. The TB keeps its two bytes because the size is
    // refused before anything is written to it.
    EXPECT_EQ(encode(kept, Bytes(257)), 1006);
    EXPECT_EQ(kept, FromHex("0102"));
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].source, p->Internal);
    EXPECT_EQ(host.reports[0].number, 6);
    EXPECT_EQ(host.reports[0].description, "");
  }
}

TEST_F(InternalEncoder, ImmediateGroupTakes254BytesAnd255LeavesOneZeroByte) {
  AttachHost();
  // The number 9 takes one byte of the data part, so 254 bytes of data bring the length to 255
  // (ff), the highest value the byte can show directly.
  const TB data = Bytes(254, 1);
  TB tb = FromHex("ffff");
  ASSERT_EQ(enc().CreateInternalExecuteImmediateByGroup(tb, 1, 2, 0x300, true, 9, data), 0);
  ASSERT_EQ(tb.Count(), 6 + 1 + 254);
  // The control byte is a1 and not a3 because GroupUART was not set in this test; the 55 comes
  // from the `true` argument.
  EXPECT_EQ(ToHex(TB(tb.data(), 7)),
            "a1020003"
            "55"
            "ff"
            "09");
  EXPECT_EQ(TB(tb.data() + 7, 254), data);

  tb = FromHex("ffff");
  EXPECT_EQ(enc().CreateInternalExecuteImmediateByGroup(tb, 1, 2, 0x300, true, 9, Bytes(255)), 1006);
  // Unlike Write, this encoder has already replaced the caller's TB when the overflow strikes, so
  // the old bytes are lost and one zero byte remains.
  EXPECT_EQ(tb, FromHex("00"));
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{6});
}

// A packet library whose plain internal packet comes back without bounds, so
// the join that follows fails with 9.
class UnboundPacketLibrary : public ZrpPacketLibrary {
 public:
  Variant CreateInternalPacketIntoTB(uint8_t, uint8_t, int32_t, uint8_t, uint8_t) override { return Variant(TB()); }
};

TEST_F(InternalEncoder, FailedJoinLeavesTheOneByteDataPart) {
  AttachHost();
  // Installed after SetUp created `p`, so the test also relies on the encoders using the library
  // in force at the time of the call.
  ScopedPacketLibrary lib(std::make_shared<UnboundPacketLibrary>());
  struct Case {
    const char* name;
    std::function<int32_t(InternalProtocole&, TB&)> encode;
    // Read, KillGroup and ResetCPU put their single data byte into the caller's TB before the
    // join, so a failed join leaves that byte there and no packet. Write takes its data from a
    // separate argument and leaves the TB alone.
    TB left;
  } cases[] = {
      {"Read", [](InternalProtocole& e, TB& tb) { return e.CreateInternalRead(tb, 0, 0, 0, 0, 1, 0, 1, 4, 7); }, {7}},
      {"KillGroup", [](InternalProtocole& e, TB& tb) { return e.CreateInternalKillGroup(tb, 3, 1); }, {3}},
      {"ResetCPU", [](InternalProtocole& e, TB& tb) { return e.CreateInternalResetCPU(tb, false); }, {0xA5}},
      {"Write",
       [](InternalProtocole& e, TB& tb) {
         return e.CreateInternalWrite(tb, 0, 0, 0, 1, 1, 0, 1, TB{1, 2});
       },
       {0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.reports.clear();
    TB tb = {0xEE, 0xEE};
    EXPECT_EQ(c.encode(enc(), tb), 1009);
    EXPECT_EQ(tb, c.left);
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{9});
  }
}

// Both limits are passed closely or clearly: 70000 exceeds a 16-bit address, and 65537 is one more
// than the largest length accepted. The exact count of one report guards against an error being
// reported again on its way out.
TEST_F(InternalEncoder, FailuresBeforeTouchingTbLeaveItUnchanged) {
  AttachHost();
  struct Case {
    const char* name;
    std::function<int32_t(InternalProtocole&, TB&)> encode;
    int32_t number;
  } cases[] = {
      // The packet library refuses an address beyond 16 bits.
      {"Copy address",
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalCopy(tb, 0, 0, 0, 1, 1, 70000, 1, 4, 1, 0); }, 6},
      {"TestInDirect length",
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalTestInDirect(tb, 0, 0, 0, 1, 1, 0, 1, 65537, 1, 0); },
       6},
      {"Write unbound data",
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalWrite(tb, 0, 0, 0, 1, 1, 0, 1, TB()); }, 9},
      {"TestDirect unbound data",
       [](InternalProtocole& e, TB& tb) { return e.CreateInternalTestDirect(tb, 0, 0, 0, 1, 1, 0, 1, TB()); }, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.reports.clear();
    TB tb = {1, 2, 3};
    EXPECT_EQ(c.encode(enc(), tb), c.number + 1000);
    EXPECT_EQ(tb, (TB{1, 2, 3}));
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].number, c.number);
    EXPECT_EQ(host.reports[0].source, p->Internal);
  }
}

TEST_F(InternalEncoder, SetErrorGoesToTheOwnersHost) {
  // Without a host the number comes back as it went in; once one is attached, the same call
  // returns its answer.
  EXPECT_EQ(enc().SetError(5), 5);
  EXPECT_TRUE(host.reports.empty());
  AttachHost();
  EXPECT_EQ(enc().SetError(5), 1005);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].source, p->Internal);
  EXPECT_EQ(host.reports[0].number, 5);
  EXPECT_EQ(host.reports[0].description, "");
}

}  // namespace
}  // namespace brevlink
