// Bulk transfer and encoded command groups end to end: a protocol object on a
// pseudo-terminal with the simulated device behind it, paced at 115200.
#include <gtest/gtest.h>

#include "internal/internal_protocole.h"
#include "protocol/protocole.h"
#include "shell/helpers.h"
#include "tests/support/random_bytes.h"
#include "tests/support/sim_link.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

using test::RandomBytes;

TB Device(test::SimLink& link, uint8_t location, uint16_t address, size_t n) {
  return TB(link.Peek(location, address, n));
}

test::SimLinkOptions Paced() {
  test::SimLinkOptions options;
  options.rate = 115200;
  return options;
}

TEST(TransferOnDevice, SixtyFourKibibytesWrittenLateAndReadBackExactly) {
  test::SimLink link(Paced());
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  p.LateAnswerAllowed(true);
  const TB data = RandomBytes(65536, 7);

  ASSERT_EQ(p.Extend->CopyTBToZRPData(3, 0, data, 0xFFFF), 0);
  EXPECT_EQ(Device(link, 3, 0, 65536), data);

  TB back;
  ASSERT_EQ(p.Extend->CopyZRPDataToTB(back, 3, 0, 65536), 0);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(link.host().reports.empty());
  EXPECT_FALSE(p.WriteLateCheck());
  EXPECT_FALSE(p.ReadLateCheck());
}

// Bytes corrupted or lost on the line in both directions, now and then: whatever the
// retries make of it, a copy that says it succeeded holds the right bytes, and
// one that did not has told the host.
TEST(TransferOnDevice, FaultsOnTheLineGiveExactBytesOrAReportedFailure) {
  test::SimLinkOptions options = Paced();
  options.line.seed = 5;
  options.line.to_device.corrupt = 1e-4;
  options.line.to_host.corrupt = 1e-4;
  options.line.to_host.drop = 5e-5;
  options.line.to_device.drop = 5e-5;
  test::SimLink link(options);
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  p.LateAnswerAllowed(true);
  const TB data = RandomBytes(65536, 8);

  const int32_t written = p.Extend->CopyTBToZRPData(3, 0, data, 0xFFFF);
  if (written == 0) {
    EXPECT_EQ(Device(link, 3, 0, data.size()), data);
  } else {
    EXPECT_FALSE(link.host().reports.empty());
  }
  const size_t reports_after_write = link.host().reports.size();

  link.Poke(4, 0, data.bytes());
  TB back;
  const int32_t read = p.Extend->CopyZRPDataToTB(back, 4, 0, static_cast<int32_t>(data.size()));
  if (read == 0) {
    EXPECT_EQ(back, data);
  } else {
    EXPECT_GT(link.host().reports.size(), reports_after_write);
    // What did arrive is the start of the block.
    ASSERT_LE(back.size(), data.size());
    EXPECT_EQ(back, TB(data.data(), back.size()));
  }
  // The faults did strike: more frames reached the device (refused ones
  // included) than the 256 writes and 259 reads of a clean run.
  EXPECT_GT(link.sim().Received().size(), 515u);
}

TEST(TransferOnDevice, MoveOfAnOverlappingBlockKeepsItsBytes) {
  test::SimLink link;
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  struct Case {
    int32_t source, dest;
  } cases[] = {{0x100, 0x180}, {0x180, 0x100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const TB before = RandomBytes(0x300, static_cast<uint32_t>(c.source));
    link.Poke(3, 0x100, before.bytes());
    EXPECT_EQ(p.Extend->MoveData(3, c.source, c.dest, 0x100), 0);
    EXPECT_EQ(Device(link, 3, static_cast<uint16_t>(c.dest), 0x100), TB(before.data() + (c.source - 0x100), 0x100));
  }
  EXPECT_TRUE(link.host().reports.empty());
}

// A group encoded on the PC — a write and its end-return — run by the device
// from the stack writes what the write encodes.
TEST(TransferOnDevice, EncodedGroupRunFromTheStackWritesItsMemory) {
  test::SimLink link;
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  const TB data = RandomBytes(40, 3);
  TB write, end;
  ASSERT_EQ(p.Internal->CreateInternalWrite(write, 0, 0, 0, 0, 5, 0x3210, 1, data), 0);
  ASSERT_EQ(p.Internal->CreateInternalEndRet(end, 0), 0);
  TB group = ZrpString().CatTB(write, end);

  uint8_t g = 9;
  ASSERT_EQ(p.ExecuteImmediateByStack(g, group), 0);
  EXPECT_LT(g, 4);
  EXPECT_EQ(Device(link, 5, 0x3210, data.size()), data);
  EXPECT_TRUE(link.host().reports.empty());
}

}  // namespace
}  // namespace brevlink
