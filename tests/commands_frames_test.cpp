// What each command hands to the packet library and puts on the wire, and the
// failures that stop a command before anything is sent.
#include <functional>

#include "autoerrors/auto_errors.h"
#include "tests/support/capture_link.h"
#include "tests/support/hex.h"

namespace brevlink {
namespace {

using test::FromHex;
using test::ToHex;

using CommandCall = std::function<int32_t(Protocole&)>;

// One row of the frame table: a command to run and what must be seen at three stages, namely the
// flags, the internal packet and the finished bytes. Keeping the stages apart shows which one went
// wrong when a frame differs.
struct FrameCase {
  const char* name;
  // Written to the object before the call and expected back as the only argument of the final
  // packet call; it is also the second byte of the frame.
  uint8_t equipement;
  CommandCall run;
  // In order from bit 7 down to bit 0 of the control byte, where any nonzero value sets the bit:
  // {0, 1, 0, 1, 1, 0, 0, 0} is 0x58, and the 255 in the ResetCPU(true) row sets bit 2, giving
  // 0x1c.
  std::vector<int64_t> flags;     // the eight CreateCommandPacket values
  bool copy_form;                 // CreateInternalPacketCopyIntoTB / CreatePacketCopy
  // Location, address, step and length; the copy form has a second location and address after
  // them. An address may be negative here and goes out as its low 16 bits, low byte first, so
  // -23131 (0xA5A5) is sent as a5 a5.
  std::vector<int64_t> internal;  // internal-packet arguments after the control byte
  // Compared only when copy_form is false.
  const char* data;               // data part handed to CreatePacket
  // Plain form: aa, Equipement, N, control, location, address low and high, step, length, N data
  // bytes, two check bytes, 55. That is 12 bytes around the data. The copy form has a two-byte
  // length, low byte first, followed by the second location and address, with N at 4.
  const char* frame;              // bytes sent
};

// The execute commands take the group by reference, so they need a variable to write to. At
// namespace scope the lambdas can use it without a capture. Its value is not checked in this file.
uint8_t g_group = 0;

// Rows run in order on one Protocole object, so a row that changes more than Equipement and
// GroupUART would leak into the rows after it.
const FrameCase kFrames[] = {
    {"WWrite",
     0,
     [](Protocole& p) {
       TB d{1, 2, 3, 4};
       return p.WWrite(0, 0, 0, 1, 1, 0x1000, 1, d);
     },
     {1, 0, 0, 0, 0, 0, 0, 1},
     false,
     {1, 0x1000, 1, 4},
     "01020304",
     "aa000481010010010401020304cdaf55"},
    {"WWrite to 255 asks for no acknowledgement",
     255,
     [](Protocole& p) {
       // Same arguments as the row above; only Equipement differs. The last flag drops to 0 and
       // the control byte goes from 0x81 to 0x80.
       TB d{1, 2, 3, 4};
       return p.WWrite(0, 0, 0, 1, 1, 0x1000, 1, d);
     },
     {1, 0, 0, 0, 0, 0, 0, 0},
     false,
     {1, 0x1000, 1, 4},
     "01020304",
     "aaff0480010010010401020304cb7f55"},
    {"WWrite to 254",
     254,
     [](Protocole& p) {
       // The neighbour of 255: the acknowledgement bit is still set, so 255 alone is the special
       // value among these three rows.
       TB d{1, 2, 3, 4};
       return p.WWrite(0, 0, 0, 1, 1, 0x1000, 1, d);
     },
     {1, 0, 0, 0, 0, 0, 0, 1},
     false,
     {1, 0x1000, 1, 4},
     "01020304",
     "aafe0481010010010401020304677955"},
    {"Read 254",
     0,
     [](Protocole& p) {
       // A read carries one data byte, its last argument, so N is 1 while the length byte holds
       // the 254 bytes asked for.
       TB tb;
       return p.Read(tb, 0, 0, 0, 0, 3, 0x2000, 1, 254, 1);
     },
     {0, 1, 0, 0, 0, 0, 0, 0},
     false,
     {3, 0x2000, 1, 254},
     "01",
     "aa00014003002001fe019c2355"},
    {"Read 256",
     0,
     [](Protocole& p) {
       // A length of 0 stands for 256, since the length field is a single byte.
       TB tb;
       return p.Read(tb, 0, 0, 0, 0, 3, 0x2000, 1, 0, 1);
     },
     {0, 1, 0, 0, 0, 0, 0, 0},
     false,
     {3, 0x2000, 1, 0},
     "01",
     "aa000140030020010001dc4355"},
    {"Read packed, sequential",
     0,
     [](Protocole& p) {
       // The two leading ones become bits 4 and 3, which turns 0x40 into 0x58. The final 9 shows
       // that the data byte follows the last argument.
       TB tb;
       return p.Read(tb, 1, 1, 0, 0, 1, 0x20, 2, 4, 9);
     },
     {0, 1, 0, 1, 1, 0, 0, 0},
     false,
     {1, 0x20, 2, 4},
     "09",
     "aa0001580120000204093ca155"},
    {"ReadAutoError",
     0,
     [](Protocole& p) { return p.ReadAutoError(); },
     {0, 1, 0, 0, 0, 0, 0, 1},
     false,
     {0, 0, 0, 3},
     "01",
     "aa000141000000000301964055"},
    {"GetInfo 7",
     0,
     [](Protocole& p) {
       // The requested number travels in the length position, with location, address and step at
       // zero and a single zero data byte.
       TB tb;
       return p.GetInfo(tb, 7);
     },
     {0, 0, 0, 0, 1, 0, 0, 1},
     false,
     {0, 0, 0, 7},
     "00",
     "aa0001090000000007009d4455"},
    {"KillGroup",
     0,
     [](Protocole& p) { return p.KillGroup(2, 1); },
     {0, 0, 0, 1, 0, 0, 0, 1},
     false,
     {0x5A, 0x5A5A, 0x5A, 0x5A},
     "02",
     "aa0001115a5a5a5a5a02da2855"},
    {"NopEndRet acknowledged",
     0,
     [](Protocole& p) { return p.NopEndRet(1); },
     {0, 0, 0, 0, 0, 0, 0, 1},
     false,
     {0, 0, 0, 0},
     "00",
     "aa00010100000000000016b455"},
    {"NopEndRet",
     0,
     [](Protocole& p) { return p.NopEndRet(0); },
     {0, 0, 0, 0, 0, 0, 0, 0},
     false,
     {0, 0, 0, 0},
     "00",
     "aa000100000000000000067455"},
    {"ResetCPU(true)",
     0,
     [](Protocole& p) { return p.ResetCPU(true); },
     {0, 0, 0, 1, 1, 255, 0, 0},
     false,
     {0xA5, -23131, 0xA5, 0xA5},
     "a5",
     "aa00011ca5a5a5a5a5a5069d55"},
    {"ResetCPU(false)",
     0,
     [](Protocole& p) { return p.ResetCPU(false); },
     {0, 0, 0, 1, 1, 0, 0, 0},
     false,
     {0xA5, -23131, 0xA5, 0xA5},
     "a5",
     "aa000118a5a5a5a5a5a5435d55"},
    {"Suspend 1000",
     0,
     [](Protocole& p) { return p.Suspend(0, 1, 1000); },
     {0, 0, 1, 0, 0, 0, 0, 1},
     false,
     {232, 3, 0, 0},
     "00",
     "aa000121e80300000000645e55"},
    {"Suspend -300",
     0,
     [](Protocole& p) { return p.Suspend(0, 1, -300); },
     {0, 0, 1, 0, 0, 0, 0, 1},
     false,
     {212, -1, 0, 0},
     "00",
     "aa000121d4ffff000000016255"},
    {"Suspend all -1",
     0,
     [](Protocole& p) { return p.Suspend(1, 1, -1); },
     {0, 0, 1, 1, 0, 0, 0, 1},
     false,
     {255, 0, 0, 0},
     "00",
     "aa000131ff000000000032b855"},
    {"Execute high priority",
     0,
     [](Protocole& p) { return p.Execute(g_group, 0, 0, 0, 2, 0x100, 1, true); },
     {0, 1, 1, 0, 0, 0, 0, 1},
     false,
     {2, 0x100, 0x55, 0},
     "01",
     "aa000161020001550001a77c55"},
    {"Execute ret relative",
     0,
     [](Protocole& p) { return p.Execute(g_group, 1, 1, 0, 2, 0x100, 3, false); },
     {0, 1, 1, 1, 1, 0, 0, 1},
     false,
     {2, 0x100, 0, 0},
     "03",
     "aa000179020001000003aeac55"},
    {"ExecuteImmediateByStack",
     0,
     [](Protocole& p) {
       // The command puts a byte of 1 in front of the caller's data, so three bytes give N and
       // length 4.
       TB d{0x10, 0x20, 0x30};
       return p.ExecuteImmediateByStack(g_group, d);
     },
     {1, 0, 1, 0, 0, 0, 0, 1},
     false,
     {0, 0, 0, 4},
     "01102030",
     "aa0004a100000000040110203069a755"},
    {"ExecuteImmediateByGroup",
     0,
     [](Protocole& p) {
       // The leading data byte is the argument before the array, here 2, making the length 1 + 2 =
       // 3. The true argument shows up as 0x55 in the step position.
       TB d{7, 8};
       return p.ExecuteImmediateByGroup(g_group, 4, 0x302, true, 2, d);
     },
     {1, 0, 1, 0, 0, 0, 0, 1},
     false,
     {4, 0x302, 0x55, 3},
     "020708",
     "aa0003a10402035503020708dba455"},
    {"TestDirect",
     0,
     [](Protocole& p) {
       TB d{0xAA, 0xBB};
       return p.TestDirect(1, 0, 0, 1, 1, 0x10, 1, d);
     },
     {1, 0, 1, 1, 0, 0, 0, 1},
     false,
     {1, 0x10, 1, 2},
     "aabb",
     "aa0002b10110000102aabba6f555"},
    {"TestIndirect 65536",
     0,
     [](Protocole& p) { return p.TestIndirect(0, 1, 0, 1, 1, 0x100, 2, 65536, 2, 0x200); },
     {1, 1, 1, 0, 1, 0, 0, 1},
     true,
     {1, 0x100, 2, 0, 2, 0x200},
     "",
     "aa0004e90100010200000200023e0755"},
    {"TestIndirect 65535",
     0,
     [](Protocole& p) { return p.TestIndirect(0, 1, 0, 1, 1, 0x100, 2, 65535, 2, 0x200); },
     {1, 1, 1, 0, 1, 0, 0, 1},
     true,
     {1, 0x100, 2, 65535, 2, 0x200},
     "",
     "aa0004e901000102ffff0200021a0755"},
    {"Copy",
     0,
     [](Protocole& p) { return p.Copy(0, 0, 0, 1, 3, 0x27F, 0xFF, 0x100, 3, 0x1FF); },
     {1, 1, 0, 0, 0, 0, 0, 1},
     true,
     {3, 0x27F, 0xFF, 0x100, 3, 0x1FF},
     "",
     "aa0004c1037f02ff000103ff0197a355"},
    {"Copy 65536",
     0,
     [](Protocole& p) { return p.Copy(0, 0, 0, 1, 1, 0, 1, 65536, 2, 0); },
     {1, 1, 0, 0, 0, 0, 0, 1},
     true,
     {1, 0, 1, 0, 2, 0},
     "",
     "aa0004c10100000100000200002fb555"},
    {"Copy 65535 with AEStart on UART group 1",
     0,
     [](Protocole& p) {
       // Bit 1 of the control byte comes from GroupUART, not from an argument. With 255 in bit 4,
       // 1 in bit 3 and no acknowledgement, the control byte is 0xda.
       p.GroupUART = 1;
       return p.Copy(255, 1, 0, 0, 3, 0x40, 1, 65535, 4, 0x80);
     },
     {1, 1, 0, 255, 1, 0, 1, 0},
     true,
     {3, 0x40, 1, 65535, 4, 0x80},
     "",
     "aa0004da03400001ffff048000e75455"},
    {"Copy to 255 clears AEStart and validation",
     255,
     [](Protocole& p) { return p.Copy(255, 0, 0, 1, 1, 0, 1, 16, 2, 0); },
     {1, 1, 0, 0, 0, 0, 0, 0},
     true,
     {1, 0, 1, 16, 2, 0},
     "",
     "aaff04c0010000011000020000e8a655"},
};

class CommandFrames : public test::CaptureLinkTest {};

TEST_F(CommandFrames, EachCommandBuildsItsFrame) {
  for (const auto& c : kFrames) {
    SCOPED_TRACE(c.name);
    // The recorders are emptied for each row, so that calls[0] to calls[2] and sent[0] belong to
    // this command.
    packets_->calls.clear();
    port_->sent.clear();
    host_.reports.clear();
    p_->Equipement = c.equipement;
    // The row that sets GroupUART to 1 does not restore it; without this reset the row after it
    // would carry bit 1 as well.
    p_->GroupUART = 0;

    EXPECT_EQ(c.run(*p_), 0);
    EXPECT_TRUE(host_.reports.empty());

    // Guards the three index accesses below. More calls than three are allowed, because only the
    // first three build the frame.
    ASSERT_GE(packets_->calls.size(), 3u);
    const auto& flags = packets_->calls[0];
    const auto& internal = packets_->calls[1];
    const auto& frame = packets_->calls[2];
    EXPECT_EQ(flags.name, "CreateCommandPacket");
    EXPECT_EQ(flags.args, c.flags);
    EXPECT_EQ(internal.name, c.copy_form ? "CreateInternalPacketCopyIntoTB" : "CreateInternalPacketIntoTB");
    // Both args[0] and begin() + 1 below need at least one argument.
    ASSERT_FALSE(internal.args.empty());
    const TB expected_frame = FromHex(c.frame);
    EXPECT_EQ(internal.args[0], expected_frame[3]);  // the control byte of the first call
    EXPECT_EQ(std::vector<int64_t>(internal.args.begin() + 1, internal.args.end()), c.internal);
    EXPECT_EQ(frame.name, c.copy_form ? "CreatePacketCopy" : "CreatePacket");
    EXPECT_EQ(frame.args, std::vector<int64_t>{c.equipement});
    // CreatePacketCopy has no separate data part to compare; its content is covered by the
    // internal arguments and the sent frame.
    if (!c.copy_form) {
      EXPECT_EQ(ToHex(frame.tb2), c.data);
    }

    ASSERT_EQ(port_->sent.size(), 1u);
    EXPECT_EQ(ToHex(port_->sent[0]), c.frame);
  }
}

TEST_F(CommandFrames, FullLengthDataTravelsWithLengthZero) {
  // 256 is the largest length WWrite and TestDirect accept; 257 fails with 6 in the next test.
  TB d = TB::Zeros(256);
  EXPECT_EQ(p_->WWrite(0, 0, 0, 1, 1, 0, 1, d), 0);
  EXPECT_EQ(p_->TestDirect(1, 0, 0, 1, 1, 0, 1, d), 0);
  ASSERT_EQ(port_->sent.size(), 2u);
  for (const auto& f : port_->sent) {
    // 256 data bytes plus 9 bytes before and 3 after them.
    EXPECT_EQ(f.size(), 268u);
    EXPECT_EQ(f[2], 0);  // N: 256 as 0
    EXPECT_EQ(f[8], 0);  // Length
  }
  // One less than a full byte count, because the leading byte is added: 254 + 1 = 255 still fits
  // the length byte.
  TB most = TB::Zeros(254);
  // A starting value that must not turn up in the frame: byte 9 is expected to be 1.
  uint8_t group = 9;
  EXPECT_EQ(p_->ExecuteImmediateByStack(group, most), 0);
  // The list is not cleared, so this frame is the third, at index 2.
  ASSERT_EQ(port_->sent.size(), 3u);
  EXPECT_EQ(port_->sent[2][8], 255);
  EXPECT_EQ(port_->sent[2][9], 1);  // the leading byte, then the data
  EXPECT_EQ(port_->sent[2].size(), 255u + 12u);
  EXPECT_TRUE(host_.reports.empty());
}

// Failures inside a command: reported with their run-time number and an
// empty description, and nothing goes out.
TEST_F(CommandFrames, FailuresStopTheCommandBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    CommandCall run;
    // Expected both as the command's return value and as the reported number. In these cases 6
    // goes with a length or address out of range, 9 with an array that has no bytes.
    int32_t number;
    // Only true is checked; false makes no claim about the recorded calls.
    bool packets_untouched;  // failed before the first packet-library call
  } cases[] = {
      {"WWrite 257",
       [](Protocole& p) {
         TB d = TB::Zeros(257);
         return p.WWrite(0, 0, 0, 1, 1, 0, 1, d);
       },
       6, true},
      // The length is checked before a translation would read the table.
      {"WWrite 257 virtual",
       [](Protocole& p) {
         // Together with the 255 passed as third argument, these settings switch translation on.
         // Had it run before the length check, its table read would leave packet calls behind and
         // break the untouched expectation.
         p.mAE->AE_IsInKernel = true;
         p.VirtualLoc = 2;
         p.VirtualAdr = 0x10;
         TB d = TB::Zeros(257);
         const int32_t r = p.WWrite(0, 0, 255, 1, 1, 0, 1, d);
         // The object is shared with the cases below, so the kernel flag is put back before
         // returning, which is why the result is held in r. VirtualLoc and VirtualAdr may stay, as
         // they have no effect outside the kernel.
         p.mAE->AE_IsInKernel = false;
         return r;
       },
       6, true},
      {"TestDirect 257",
       [](Protocole& p) {
         TB d = TB::Zeros(257);
         return p.TestDirect(1, 0, 0, 1, 1, 0, 1, d);
       },
       6, true},
      {"ExecuteImmediateByStack 255",
       [](Protocole& p) {
         // With the leading byte this would be 256, one more than the length may be here.
         TB d = TB::Zeros(255);
         return p.ExecuteImmediateByStack(g_group, d);
       },
       6, true},
      {"ExecuteImmediateByGroup 255",
       [](Protocole& p) {
         TB d = TB::Zeros(255);
         return p.ExecuteImmediateByGroup(g_group, 1, 0, false, 1, d);
       },
       6, true},
      {"WWrite unallocated",
       [](Protocole& p) {
         // A default-constructed TB is unallocated, which differs from the allocated array of size
         // zero in "WWrite of nothing".
         TB d;
         return p.WWrite(0, 0, 0, 1, 1, 0, 1, d);
       },
       9, true},
      {"TestDirect unallocated",
       [](Protocole& p) {
         TB d;
         return p.TestDirect(1, 0, 0, 1, 1, 0, 1, d);
       },
       9, true},
      {"ExecuteImmediateByStack unallocated",
       [](Protocole& p) {
         TB d;
         return p.ExecuteImmediateByStack(g_group, d);
       },
       9, true},
      {"ExecuteImmediateByGroup unallocated",
       [](Protocole& p) {
         TB d;
         return p.ExecuteImmediateByGroup(g_group, 1, 0, false, 1, d);
       },
       9, true},
      {"WWrite of nothing",
       [](Protocole& p) {
         // Allocated but empty, so it gets past the first check and fails with the same 9 only
         // later.
         TB d = TB::Zeros(0);
         return p.WWrite(0, 0, 0, 1, 1, 0, 1, d);
       },
       9, false},
      {"Copy 65537", [](Protocole& p) { return p.Copy(0, 0, 0, 1, 1, 0, 1, 65537, 2, 0); }, 6, false},
      {"TestIndirect -1", [](Protocole& p) { return p.TestIndirect(1, 0, 0, 1, 1, 0, 1, -1, 2, 0); }, 6, false},
      {"Read beyond the address range",
       [](Protocole& p) {
         // 65536 is the first address that does not fit in 16 bits.
         TB tb;
         return p.Read(tb, 0, 0, 0, 0, 1, 65536, 1, 4, 1);
       },
       6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sent list is deliberately absent here: it must stay empty over all cases, so a frame
    // from any earlier one would still be noticed.
    packets_->calls.clear();
    host_.reports.clear();
    EXPECT_EQ(c.run(*p_), c.number);
    ASSERT_EQ(host_.reports.size(), 1u);
    EXPECT_EQ(host_.reports[0].number, c.number);
    EXPECT_EQ(host_.reports[0].description, "");
    EXPECT_EQ(host_.reports[0].source, p_);
    if (c.packets_untouched) {
      EXPECT_TRUE(packets_->calls.empty());
    }
    EXPECT_TRUE(port_->sent.empty());
  }
  // The host's answer is the status.
  host_.answer = [](int32_t) { return 0; };
  TB d = TB::Zeros(257);
  // The same oversized write as in the first case now returns 0, because the host turned the error
  // into 0. A status of 0 therefore does not prove that a frame was sent.
  EXPECT_EQ(p_->WWrite(0, 0, 0, 1, 1, 0, 1, d), 0);
  EXPECT_TRUE(port_->sent.empty());
}

TEST_F(CommandFrames, AFailingHostReportReachesTheCaller) {
  auto error = HostObject::Make();  // an Error object without SetError
  auto host = HostObject::Make();
  // The object is found, but reporting through it fails, so the failure arises inside the error
  // handling itself.
  host->Property("Error", [error] { return Variant(ObjectRef(error)); });
  p_->Upgrade(host);
  TB d = TB::Zeros(257);
  try {
    // The oversized array gives the command something to report; the report then throws, and the
    // exception has to pass through WWrite instead of becoming a status.
    p_->WWrite(0, 0, 0, 1, 1, 0, 1, d);
    ADD_FAILURE() << "the host's failure was swallowed";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kErrNoSuchMember);
  }
  EXPECT_TRUE(port_->sent.empty());
}

TEST_F(CommandFrames, AFailingPacketLibraryCallIsReported) {
  // KillGroup goes through these three calls in this order, so each pass stops it one step later.
  for (const char* call : {"CreateCommandPacket", "CreateInternalPacketIntoTB", "CreatePacket"}) {
    SCOPED_TRACE(call);
    host_.reports.clear();
    packets_->fail_call = call;
    packets_->fail_number = 13;
    EXPECT_EQ(p_->KillGroup(1, 1), 13);
    // Exactly one report, so the failure is not reported again on its way out.
    EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{13});
    EXPECT_TRUE(port_->sent.empty());
  }
  // fail_number is still 13 from the loop. Replacing fail_call lets the earlier calls succeed
  // again, so both commands get as far as the copy form's last step.
  packets_->fail_call = "CreatePacketCopy";
  EXPECT_EQ(p_->Copy(0, 0, 0, 1, 1, 0, 1, 4, 2, 0), 13);
  EXPECT_EQ(p_->TestIndirect(1, 0, 0, 1, 1, 0, 1, 4, 2, 0), 13);
  EXPECT_TRUE(port_->sent.empty());
}

}  // namespace
}  // namespace brevlink
