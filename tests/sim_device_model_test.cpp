/*
 * Feeds hand-built frames straight into a DeviceModel, with no serial line and no real clock, and
 * checks the acknowledgements, the memory and the timed state that result. The fixture holds one
 * device and a fixed time of 1,000,000 us, so frames passed to Send share memory, frame numbers
 * and pending errors while time stands still. Tests that need options, a clean history or moving
 * time build their own device and pass times explicitly. Status goes through the same frame path
 * as any other request, so it uses up the error report that it reads, and the order of calls
 * within a test matters.
 */
#include <gtest/gtest.h>

#include "protocol/wire_format.h"
#include "sim/device_model.h"
#include "tests/support/hex.h"
#include "tests/support/sim_link.h"

namespace brevlink::sim {
namespace {

using test::BuildCopyFrame;
using test::BuildFrame;

std::string Hex(const Bytes& b) { return test::ToHex(TB(b)); }
Bytes FromHex(const std::string& h) { return test::FromHex(h).bytes(); }

// Bytes of the status report inside an acknowledgement.
struct Report {
  // Fields are in the order of their offsets in the acknowledgement: bytes 3 to 9, then byte 12
  // for running. Decode fills them by position, so a reordering here must be matched there.
  uint8_t byte3, uart, last, count, first, errors, state, running;
};
// An answer of the wrong size is recorded as a failure and gives an all-zero report, so the
// caller's later checks still run without indexing past the end. A zero field is therefore
// meaningful only if the size check passed.
Report Decode(const Bytes& ack) {
  EXPECT_EQ(ack.size(), 16u) << Hex(ack);
  if (ack.size() != 16) return {};
  return {ack[3], ack[4], ack[5], ack[6], ack[7], ack[8], ack[9], ack[12]};
}

class DeviceModelTest : public ::testing::Test {
 protected:
  std::optional<Bytes> Send(const Bytes& frame) { return dev.OnFrame(frame, now); }
  // The acknowledgement reports the errors gathered so far and clears them, so a second call
  // straight after the first shows a count of 0. Tests that want to see an error must not call
  // this earlier.
  Report Status() {
    auto a = Send(BuildFrame(0x41, 0, 0, 0, 3, {1}));
    EXPECT_TRUE(a);
    return a ? Decode(*a) : Report{};
  }
  DeviceModel dev;
  Micros now = 1'000'000;
};

// The device answers the reference frames exactly as the reference answers say.
TEST_F(DeviceModelTest, ReferenceAnswers) {
  const auto v = test::LoadWireVectors();
  if (!v.loaded) GTEST_SKIP() << "no reference vectors at " << BREVLINK_VECTORS;
  // Stops here if the answer list has another length, because the checks below index answers 0 to
  // 4.
  ASSERT_EQ(v.answers.size(), 5u);
  // Acknowledgement of the WWrite frame.
  EXPECT_EQ(Hex(*Send(FromHex(v.frames[0]))), v.answers[0]);
  // Refusal of a bad-CRC frame numbered 3, after three frames with control byte 0.
  DeviceModel fresh;
  // Control byte 0 asks for no acknowledgement, so these frames serve to move the numbering on:
  // they take 0, 1 and 2, and the bad one becomes 3. A separate device is needed because dev has
  // already counted a frame.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fresh.OnFrame(BuildFrame(0x00, 0, 0, 0, 0, {0}), now));
  EXPECT_EQ(Hex(*fresh.OnReceptionError(kUartCrcLow, 0, now)), v.answers[1]);
  // Four groups: the fourth Execute gives group 3.
  for (int g = 0; g < 3; ++g) EXPECT_TRUE(Send(FromHex(v.frames[10])));
  EXPECT_EQ(Hex(*Send(FromHex(v.frames[10]))), v.answers[2]);
  // Error flags 0x23 and state flags 0xA0, then a write acknowledged.
  DeviceModel user({.state_flags = kStateUserConnected});
  // The fillers must match for the device to accept this command: -23131 as an unsigned 16-bit
  // address is 42405, which is 0xA5A5, the same pattern as the other fields.
  EXPECT_FALSE(user.OnFrame(BuildFrame(0x18, 0xA5, -23131, 0xA5, 0xA5, {0xA5}), now));  // StartupEnd
  for (int g = 0; g < 4; ++g) EXPECT_TRUE(user.OnFrame(FromHex(v.frames[10]), now));
  // The controls 0x60, 0x04 and 0x80 have bit 0 clear, so no acknowledgement goes out between them
  // and their error flags pile up until the 0x81 write reports them together. The four groups
  // started above are what makes this Execute find none free.
  EXPECT_FALSE(user.OnFrame(BuildFrame(0x60, 2, 0, 0, 0, {1}), now));    // NoGroupFree
  EXPECT_FALSE(user.OnFrame(BuildFrame(0x04, 0, 0, 0, 0, {0}), now));    // BadPCCommand
  EXPECT_FALSE(user.OnFrame(BuildFrame(0x80, 254, 0, 1, 1, {0}), now));  // PermissionDenied
  EXPECT_EQ(Hex(*user.OnFrame(BuildFrame(0x81, 1, 0, 1, 1, {0}), now)), v.answers[3]);
  // A read of 4 bytes echoes the request.
  dev.Poke(3, 0x2000, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_EQ(Hex(*Send(BuildFrame(0x40, 3, 0x2000, 1, 4, {1}))), v.answers[4]);
}

// Every reference frame passes reception and the size rules.
TEST_F(DeviceModelTest, ReferenceFramesAreAccepted) {
  const auto v = test::LoadWireVectors();
  if (!v.loaded) GTEST_SKIP() << "no reference vectors at " << BREVLINK_VECTORS;
  for (const auto& f : v.frames) {
    (void)Send(FromHex(f));
    EXPECT_EQ(dev.ErrorCount(), 0) << f;
  }
}

// Each case gets a new device, so a count of 1 can come from that frame alone. The copy and
// indirect-test cases fail because those commands carry four data bytes: the high byte of the
// length, the source location and the two-byte source address. One or three bytes cannot hold
// them.
TEST_F(DeviceModelTest, SizeThatDoesNotFitTheCommandIsRefused) {
  struct Case {
    Bytes frame;
    uint8_t code;
  } cases[] = {
      {BuildFrame(0x40, 1, 0, 1, 4, {1, 2}), kUartReadSize},
      {BuildFrame(0xC1, 1, 0, 1, 4, {1}), kUartCopySize},
      {BuildFrame(0xE1, 1, 0, 1, 4, {1, 2, 3}), kUartCopySize},
      {BuildFrame(0x81, 1, 0, 1, 4, {1, 2, 3}), kUartWriteSize},
      {BuildFrame(0xB1, 1, 0, 1, 0, {1}), kUartWriteSize},  // Length 0 stands for 256
      {BuildFrame(0x01, 0, 0, 0, 0, {0, 0}), kUartOtherSize},
      {BuildFrame(0x61, 0, 0, 0, 0, {1, 1}), kUartOtherSize},
  };
  for (const auto& c : cases) {
    DeviceModel d;
    auto ack = d.OnFrame(c.frame, now);
    ASSERT_TRUE(ack) << Hex(c.frame);
    const Report r = Decode(*ack);
    EXPECT_EQ(r.uart, c.code) << Hex(c.frame);
    EXPECT_EQ(r.count, 1) << Hex(c.frame);
    EXPECT_EQ(d.ErrorCount(), 0) << "cleared once sent";
  }
}

TEST_F(DeviceModelTest, ErrorsCountedSinceTheLastAcknowledgement) {
  // Frames 0 and 1 pass, 2 is junk-free but refused, 3 passes, 4 refused.
  EXPECT_FALSE(Send(BuildFrame(0x80, 1, 0, 1, 1, {7})));
  EXPECT_FALSE(Send(BuildFrame(0x80, 1, 0, 1, 1, {7})));
  EXPECT_FALSE(dev.OnReceptionError(kUartCrcHigh, kBroadcast, now));  // counted, never answered
  EXPECT_FALSE(Send(BuildFrame(0x80, 1, 0, 1, 1, {7})));
  EXPECT_FALSE(dev.OnReceptionError(kUartBadStop, 9, now));    // good CRC, another device's: ignored
  EXPECT_FALSE(dev.OnReceptionError(kUartBadStart, -1, now));  // junk, numbered as the next frame
  // Frames 0 and 1 passed, the broadcast error took number 2, the next write took 3 and the junk
  // 4. That gives first 2, last 4 and count 2. Had the frame for device 9 taken a number, the junk
  // would have been 5.
  const Report r = Status();
  EXPECT_EQ(r.uart, kUartBadStart);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.first, 2);
  EXPECT_EQ(r.last, 4);
  EXPECT_EQ(r.byte3, 0x41);
  const Report again = Status();
  EXPECT_EQ(again.count, 0);
  EXPECT_EQ(again.uart, 0);
}

// A frame whose CRC failed may have been ours with a spoilt addressee byte:
// it is counted (so the next acknowledgement tells the host) but not answered.
// A device on a shared line takes it for another device's and ignores it;
// its own frames in error still count.
TEST_F(DeviceModelTest, ACorruptFrameCountsWhateverItsAddresseeByteSays) {
  // Status clears the count at the end of each turn, which is why every code is expected to give 1
  // and not a growing total.
  for (uint8_t code : {kUartCrcLow, kUartCrcHigh, kUartTimeOut}) {
    EXPECT_FALSE(dev.OnReceptionError(code, 9, now)) << int{code};
    const Report r = Status();
    EXPECT_EQ(r.count, 1) << int{code};
    EXPECT_EQ(r.uart, code);
  }
  DeviceModel shared({.foreign_frames_ignored = true});
  for (uint8_t code : {kUartCrcLow, kUartCrcHigh, kUartTimeOut}) {
    EXPECT_FALSE(shared.OnReceptionError(code, 9, now)) << int{code};
    EXPECT_EQ(shared.ErrorCount(), 0) << int{code};
  }
  EXPECT_TRUE(shared.OnReceptionError(kUartCrcLow, 0, now)) << "its own: answered with the report";
  EXPECT_FALSE(shared.OnReceptionError(kUartCrcLow, kBroadcast, now));
  // The answer to the device's own bad frame already reported and cleared that error, so the 1
  // left over belongs to the broadcast.
  EXPECT_EQ(shared.ErrorCount(), 1) << "a broadcast in error still counts";
}

TEST_F(DeviceModelTest, AddresseesAndBroadcast) {
  DeviceModel d7({.device_number = 7});
  EXPECT_FALSE(d7.OnFrame(BuildFrame(0x81, 1, 0, 1, 1, {9}, 0), now)) << "another device's frame";
  EXPECT_EQ(d7.Peek(1, 0), 0);
  EXPECT_FALSE(d7.OnFrame(BuildFrame(0x81, 1, 0, 1, 1, {9}, 255), now)) << "broadcast: never answered";
  EXPECT_EQ(d7.Peek(1, 0), 9) << "broadcast: executed";
  auto ack = d7.OnFrame(BuildFrame(0x81, 1, 1, 1, 1, {8}, 7), now);
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)[1], 7) << "answers carry the device's number";
}

TEST_F(DeviceModelTest, ReadAndWriteWithStepAndWrap) {
  // Addresses are 16 bits wide: 1 and 2 land at 0xFFFE and 0xFFFF, then 3 and 4 at 0x0000 and
  // 0x0001. The check on location 6 shows that the wrap does not carry into the next location.
  EXPECT_TRUE(Send(BuildFrame(0x81, 5, 0xFFFE, 1, 4, {1, 2, 3, 4})));
  EXPECT_EQ(Hex(dev.PeekRange(5, 0xFFFE, 4)), "01020304") << "wraps within the location";
  EXPECT_EQ(Hex(dev.PeekRange(6, 0xFFFE, 4)), "00000000");
  // Step 0xFF acts as -1, so 7, 8 and 9 go to 0x0010, 0x000F and 0x000E. Read upward from 0x000E
  // they appear as 09 08 07.
  EXPECT_FALSE(Send(BuildFrame(0x80, 5, 0x0010, 0xFF, 3, {7, 8, 9})));  // downward
  EXPECT_EQ(Hex(dev.PeekRange(5, 0x000E, 3)), "090807");
  // Reads back the wrapped write in reverse, through 1, 0, 0xFFFF and 0xFFFE. Data starts at byte
  // 9 of the answer and ends before the two CRC bytes and the stop byte, hence the bounds of the
  // slice.
  auto a = Send(BuildFrame(0x40, 5, 0x0001, 0xFF, 4, {1}));
  ASSERT_TRUE(a);
  EXPECT_EQ(Hex(Bytes(a->begin() + 9, a->end() - 3)), "04030201");
  a = Send(BuildFrame(0x40, 5, 0, 1, 0, {1}));
  ASSERT_TRUE(a);
  // Nine leading bytes, 256 data bytes and three trailing ones make 268. The length byte of the
  // answer is 0 again, as 256 does not fit in it.
  EXPECT_EQ(a->size(), 268u) << "Length 0 reads 256 bytes";
  EXPECT_EQ((*a)[2], 0);
}

TEST_F(DeviceModelTest, ReadOnlyLocationRefusesWrites) {
  // Poke bypasses the write protection, which is how the location gets its content. The copy below
  // takes its byte from location 1, which holds 0, so a copy that got through would show as a
  // change from 0x11.
  dev.Poke(254, 0, Bytes{0x11});
  EXPECT_EQ(Decode(*Send(BuildFrame(0x81, 254, 0, 1, 1, {0x22}))).errors, kErrPermissionDenied);
  EXPECT_EQ(dev.Peek(254, 0), 0x11);
  EXPECT_EQ(Decode(*Send(BuildCopyFrame(0xC1, 254, 0, 1, 1, 1, 0))).errors, kErrPermissionDenied);
  EXPECT_EQ(dev.Peek(254, 0), 0x11);
}

TEST_F(DeviceModelTest, CommandGroupStoredInMemoryRuns) {
  // write 2 bytes to 3:0x0040, copy them to 3:0x0050, test them equal, end-return.
  Bytes group = FromHex("80 03 4000 01 02 AABB");
  for (uint8_t b : FromHex("c0 03 5000 01 0200 03 4000")) group.push_back(b);
  for (uint8_t b : FromHex("b0 03 5000 01 02 AABB")) group.push_back(b);
  for (uint8_t b : FromHex("00 00 0000 00 00 00")) group.push_back(b);
  for (uint8_t b : FromHex("80 03 6000 01 01 FF")) group.push_back(b);  // after end-return: not run
  dev.Poke(2, 0x0100, group);
  auto ack = Send(BuildFrame(0x61, 2, 0x0100, 0, 0, {1}));
  ASSERT_TRUE(ack);
  const Report r = Decode(*ack);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.state & kStateLastTestResult, kStateLastTestResult);
  EXPECT_EQ(r.byte3, 0x61) << "group 0 in bits 2-3";
  EXPECT_EQ(Hex(dev.PeekRange(3, 0x0050, 2)), "aabb");
  EXPECT_EQ(dev.Peek(3, 0x0060), 0);
  EXPECT_TRUE(dev.GroupAllocated(0));
}

// Location 2 is empty here, and seven zero bytes are an end-return, so each group ends at once yet
// keeps its slot. The group number is in bits 2 and 3 of byte 3: group 2 gives 0x61 + 8 = 0x69,
// and (0x69 >> 2) & 3 is 2 again.
TEST_F(DeviceModelTest, GroupsStayAllocatedUntilKilled) {
  for (int g = 0; g < 4; ++g) EXPECT_EQ((Decode(*Send(BuildFrame(0x61, 2, 0, 0, 0, {1}))).byte3 >> 2) & 3, g);
  EXPECT_EQ(Decode(*Send(BuildFrame(0x61, 2, 0, 0, 0, {1}))).errors, kErrNoGroupFree);
  EXPECT_EQ(Decode(*Send(BuildFrame(0x11, 0x5A, 0x5A5A, 0x5A, 0x5A, {2}))).errors, 0);  // KillGroup 2
  EXPECT_FALSE(dev.GroupAllocated(2));
  EXPECT_EQ((Decode(*Send(BuildFrame(0x61, 2, 0, 0, 0, {1}))).byte3 >> 2) & 3, 2);
  // Groups are numbered 0 to 3, so 4 names none. The next frame names a valid group but has one
  // filler off, 0x5A5B for 0x5A5A, and must be refused just the same.
  EXPECT_EQ(Decode(*Send(BuildFrame(0x11, 0x5A, 0x5A5A, 0x5A, 0x5A, {4}))).errors, kErrBadPCCommand);
  EXPECT_EQ(Decode(*Send(BuildFrame(0x11, 0x5A, 0x5A5B, 0x5A, 0x5A, {1}))).errors, kErrBadPCCommand);
  EXPECT_TRUE(dev.GroupAllocated(1)) << "wrong fillers kill nothing";
  // What the device carried out: five groups started (one found none free),
  // one stopped; refused stops count nothing.
  EXPECT_EQ(dev.done().executions, 5);
  EXPECT_EQ(dev.done().kills, 1);
}

TEST_F(DeviceModelTest, ImmediateExecutionAndCommandsNotAllowedInAGroup) {
  // [leading byte] write 1 byte to 4:0, end-return.
  auto ack = Send(BuildFrame(0xA1, 0, 0, 0, 15, FromHex("01 80 04 0000 01 01 5A 00 00 0000 00 00 00")));
  ASSERT_TRUE(ack);
  EXPECT_EQ(Decode(*ack).errors, 0);
  EXPECT_EQ(dev.Peek(4, 0), 0x5A);
  struct Case {
    const char* group;
    uint8_t errors;
  } cases[] = {
      {"40 04 0000 01 01 01", kErrBadGroupCommand},  // read
      {"60 04 0000 00 00 01", kErrBadGroupCommand},  // execute
      {"a0 04 0000 00 01 00", kErrBadGroupCommand},  // immediate execution
      {"18 a5 a5a5 a5 a5 a5", kErrBadGroupCommand},  // reset
      {"80 04 0000 01 05 01", kErrBadGroupCommand},  // truncated write
      {"20 e8 0300 00 00 00", 0},                    // suspend, then the data ends
  };
  for (const auto& c : cases) {
    DeviceModel d;
    Bytes data{1};
    for (uint8_t b : FromHex(c.group)) data.push_back(b);
    auto a = d.OnFrame(BuildFrame(0xA1, 0, 0, 0, static_cast<uint8_t>(data.size()), data), now);
    ASSERT_TRUE(a) << c.group;
    EXPECT_EQ(Decode(*a).errors, c.errors) << c.group;
  }
}

// A group that would compare 64 KiB blocks thousands of times, 255 times
// over, is cut short: the device must go on serving.
TEST_F(DeviceModelTest, EndlessGroupIsCutShort) {
  // The loop stops at 6553 commands of 10 bytes, 65530 in all, as one more would pass the end of
  // the location. Locations 1 and 2 are both empty, so every comparison is equal over its whole
  // block and no early difference shortens the work.
  Bytes group;
  while (group.size() + 10 <= 65536)
    for (uint8_t b : FromHex("f0 01 0000 01 0000 02 0000")) group.push_back(b);
  dev.Poke(9, 0, group);
  auto ack = Send(BuildFrame(0x61, 9, 0, 0, 0, {255}));
  ASSERT_TRUE(ack);
  EXPECT_EQ(Decode(*ack).errors, kErrBadGroupCommand);
}

TEST_F(DeviceModelTest, DirectAndIndirectTests) {
  dev.Poke(1, 0x10, Bytes{0x20, 0x30});
  dev.Poke(2, 0x10, Bytes{0x20, 0x31});
  struct Case {
    uint8_t flags;  // bits 4-2: Equal, Greater, Lower
    Bytes data;
    bool result;
  } cases[] = {
      {0x10, {0x20, 0x30}, true}, {0x10, {0x20, 0x31}, false}, {0x08, {0x20, 0x2F}, true},  {0x08, {0x20, 0x30}, false},
      {0x04, {0x21, 0x00}, true}, {0x18, {0x20, 0x30}, true},  {0x04, {0x1F, 0xFF}, false},
  };
  for (const auto& c : cases) {
    auto a = Send(BuildFrame(0xA1 | c.flags, 1, 0x10, 1, static_cast<uint8_t>(c.data.size()), c.data));
    ASSERT_TRUE(a);
    EXPECT_EQ((Decode(*a).state & kStateLastTestResult) != 0, c.result) << int(c.flags) << " " << Hex(c.data);
  }
  EXPECT_TRUE(Decode(*Send(BuildCopyFrame(0xE5, 1, 0x10, 1, 2, 2, 0x10))).state & kStateLastTestResult)
      << "location 1 is lower";
  EXPECT_FALSE(Decode(*Send(BuildCopyFrame(0xF1, 1, 0x10, 1, 2, 2, 0x10))).state & kStateLastTestResult);
  EXPECT_TRUE(Decode(*Send(BuildCopyFrame(0xF1, 1, 0x10, 1, 1, 2, 0x10))).state & kStateLastTestResult);
}

// The overlapping move of the reference copy frame: downward from the last unit.
TEST_F(DeviceModelTest, CopyUnitByUnitInOrder) {
  Bytes block(256);
  for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(i);
  dev.Poke(3, 0x0100, block);
  // The target 0x0180 to 0x027F overlaps the source 0x0100 to 0x01FF. Starting from the top,
  // 0x01FF goes to 0x027F first, and each source byte is read before the copy overwrites it. Going
  // upward would overwrite 0x0180 before it was read.
  auto ack = Send(BuildCopyFrame(0xC1, 3, 0x027F, 0xFF, 0x100, 3, 0x01FF));
  ASSERT_TRUE(ack);
  EXPECT_EQ(Decode(*ack).byte3, 0xC1);
  EXPECT_EQ(dev.PeekRange(3, 0x0180, 256), block);
  EXPECT_FALSE(Send(BuildCopyFrame(0xC0, 4, 0, 1, 2, 3, 0x0180))) << "no ack asked";
  EXPECT_TRUE(Send(BuildCopyFrame(0xD0, 4, 0, 1, 2, 3, 0x0180))) << "bit 4 asks for one too";
}

TEST_F(DeviceModelTest, CopyAtASetSpeedIsAcknowledgedWhenDone) {
  DeviceModel slow({.copy_bytes_per_second = 1000});
  slow.Poke(1, 0, Bytes{1, 2, 3, 4});
  // 500 bytes at 1000 per second take 500,000 us, which is the deadline checked below. Until then
  // the target still reads 0, so the bytes do not appear gradually, and one microsecond before the
  // deadline Advance returns nothing.
  EXPECT_FALSE(slow.OnFrame(BuildCopyFrame(0xC1, 2, 0, 1, 500, 1, 0), now)) << "not yet";
  auto st = slow.OnFrame(BuildFrame(0x41, 0, 0, 0, 3, {1}), now + 100'000);
  ASSERT_TRUE(st);
  EXPECT_EQ(Decode(*st).running, 0xC1) << "the copy shows as running";
  EXPECT_EQ(slow.Peek(2, 0), 0);
  EXPECT_EQ(slow.NextDeadline(), now + 500'000);
  EXPECT_TRUE(slow.Advance(now + 499'999).empty());
  auto done = slow.Advance(now + 500'000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(Decode(done[0]).byte3, 0xC1);
  EXPECT_EQ(Decode(done[0]).running, 0);
  EXPECT_EQ(Hex(slow.PeekRange(2, 0, 4)), "01020304");
  // A frame taken in after the end of a copy finishes it; the ack is not lost.
  EXPECT_FALSE(slow.OnFrame(BuildCopyFrame(0xC1, 3, 0, 1, 100, 1, 0), now + 600'000));
  EXPECT_EQ(slow.OnFrame(BuildFrame(0x40, 3, 0, 1, 4, {1}), now + 800'000)->at(9), 1) << "done by then";
  EXPECT_EQ(slow.Advance(now + 800'000).size(), 1u);
}

TEST_F(DeviceModelTest, TimedStateFlags) {
  DeviceModel d({.flash_program_us = 2000, .flash_erase_us = 10'000});
  auto ack = d.OnFrame(BuildFrame(0x89, kFlashLocation, 0, 1, 2, {1, 2}), now);  // ClearBefore
  ASSERT_TRUE(ack);
  // Erasing comes first and lasts 10,000 us, then programming takes 2,000: at 10,500 the device is
  // programming, and at 12,000 it is idle. The flags follow the time passed in, while the write
  // itself has been carried out.
  EXPECT_EQ(Decode(*ack).state, kStateIsErasingFLASH);
  EXPECT_EQ(d.StateFlags(now + 10'500), kStateIsProgrammingFlash);
  EXPECT_EQ(d.StateFlags(now + 12'000), 0);
  EXPECT_EQ(Hex(d.PeekRange(kFlashLocation, 0, 2)), "0102");
  // Suspend for 1000 ms: Location 232, Address 3.
  EXPECT_EQ(Decode(*d.OnFrame(BuildFrame(0x21, 232, 3, 0, 0, {0}), now)).state & kStateReadStackSuspended,
            kStateReadStackSuspended);
  EXPECT_EQ(d.StateFlags(now + 999'999) & kStateReadStackSuspended, kStateReadStackSuspended);
  EXPECT_EQ(d.StateFlags(now + 1'000'000) & kStateReadStackSuspended, 0);
  // A negative time (-300 gives 212 and -1) ends the suspension.
  d.OnFrame(BuildFrame(0x21, 232, 3, 0, 0, {0}), now);
  // Location 212 and address -1 combine to 212 - 256 = -44, still negative, so the sign survives
  // the split and the suspension ends at once.
  d.OnFrame(BuildFrame(0x21, 212, -1, 0, 0, {0}), now);
  EXPECT_EQ(d.StateFlags(now) & kStateReadStackSuspended, 0);
}

TEST_F(DeviceModelTest, ResetClearsRamButNotFlashOrReadOnly) {
  for (uint8_t loc : {uint8_t{1}, kFlashLocation, kReadOnlyLocation}) dev.Poke(loc, 0, Bytes{0x77});
  Send(BuildFrame(0x61, 2, 0, 0, 0, {1}));
  Send(BuildFrame(0x01, 0, 0, 0, 0, {0, 0}));  // leaves a size error to clear
  EXPECT_FALSE(Send(BuildFrame(0x18, 0xA5, -23131, 0xA5, 0xA5, {0xA5}))) << "never answered";
  EXPECT_EQ(dev.Peek(1, 0), 0);
  EXPECT_EQ(dev.Peek(kFlashLocation, 0), 0x77);
  EXPECT_EQ(dev.Peek(kReadOnlyLocation, 0), 0x77);
  EXPECT_FALSE(dev.GroupAllocated(0));
  const Report r = Status();
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.state, kStateStartupEnd);
  // Wrong fillers: a corrupted reset must not reset.
  dev.Poke(1, 0, Bytes{0x55});
  // One filler differs, 0xA4 for 0xA5. The byte in location 1 must survive, and the refusal shows
  // up in the next status as a bad command.
  EXPECT_FALSE(Send(BuildFrame(0x18, 0xA5, -23131, 0xA5, 0xA5, {0xA4})));
  EXPECT_EQ(dev.Peek(1, 0), 0x55);
  EXPECT_EQ(Status().errors, kErrBadPCCommand);
}

TEST_F(DeviceModelTest, InformationBlocks) {
  auto a = Send(BuildFrame(0x09, 0, 0, 0, 0, {0}));
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string(a->begin() + 9, a->end() - 3), "Brevlink ZRP device simulator");
  EXPECT_EQ((*a)[3], 0x09);
  a = Send(BuildFrame(0x09, 0, 0, 0, 1, {0}));
  ASSERT_TRUE(a);
  // An acknowledgement is 16 bytes long, so another size means that a data block came back. Block
  // 7 is not known to the device and does get an acknowledgement, with the error flag set.
  EXPECT_NE(a->size(), 16u);
  a = Send(BuildFrame(0x09, 0, 0, 0, 7, {0}));
  ASSERT_TRUE(a);
  EXPECT_EQ(Decode(*a).errors, kErrBadPCCommand);
}

TEST_F(DeviceModelTest, UnknownFormsAndScriptedReadAck) {
  EXPECT_EQ(Decode(*Send(BuildFrame(0x05, 0, 0, 0, 0, {0}))).errors, kErrBadPCCommand);
  EXPECT_FALSE(Send(BuildFrame(0x04, 0, 0, 0, 0, {0}))) << "no validation: flagged, not answered";
  EXPECT_EQ(Status().errors, kErrBadPCCommand);
  dev.AnswerReadsWithAck(1);
  // The scripted acknowledgement is used up by one read. The same request then gets its data: 9 +
  // 8 + 3 = 20 bytes.
  EXPECT_EQ(Send(BuildFrame(0x40, 1, 0, 1, 8, {1}))->size(), 16u);
  EXPECT_EQ(Send(BuildFrame(0x40, 1, 0, 1, 8, {1}))->size(), 20u);
}

}  // namespace
}  // namespace brevlink::sim
