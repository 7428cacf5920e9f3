#include <gtest/gtest.h>

#include "autoerrors/auto_errors.h"
#include "protocol/wire_format.h"
#include "tests/support/transfer_fixture.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

using test::FrameAddress;
using test::FrameLength;
using test::Pattern;

constexpr int32_t kBadFrame = static_cast<int32_t>(0x8004001F);
constexpr int32_t kNotValidated = static_cast<int32_t>(0x80042003);

class CopyFromDevice : public test::TransferFixture {
 protected:
  std::vector<TB> Reads() const { return link->SentWithCode(wire::kCodeRead); }
  std::vector<int> ReadAddresses() const {
    std::vector<int> r;
    for (const TB& f : Reads()) r.push_back(FrameAddress(f));
    return r;
  }
};

// Chunks of 254; late reading only above 768 bytes on a full-duplex link
// with late answers allowed; the block arrives in address order either way.
TEST_F(CopyFromDevice, ChunksInOrderWithAndWithoutLateReading) {
  struct Case {
    int32_t n;
    bool late_allowed;
    bool full_duplex;
    std::vector<int> sizes;
    bool late_during;
  } cases[] = {
      {600, true, true, {254, 254, 92}, false},
      {1000, true, true, {254, 254, 254, 238}, true},
      {1000, false, true, {254, 254, 254, 238}, false},
      {1000, true, false, {254, 254, 254, 238}, false},
      {0, true, true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " late " << c.late_allowed << " full " << c.full_duplex);
    SetUp();
    link->full_duplex = c.full_duplex;
    p->LateAnswerAllowed(c.late_allowed);
    const TB block = Pattern(static_cast<size_t>(c.n), 5);
    link->Poke(3, 0x2000, block);
    std::vector<bool> late_seen;
    on_progress = [&] { late_seen.push_back(p->ReadLateCheck()); };
    TB tb = {1, 2, 3};

    EXPECT_EQ(p->Extend->CopyZRPDataToTB(tb, 3, 0x2000, c.n), 0);

    EXPECT_EQ(tb, block);
    const auto reads = Reads();
    ASSERT_EQ(reads.size(), c.sizes.size());
    std::vector<Variant> expected_progress{Variant(int32_t{0})};
    int remaining = c.n;
    for (size_t k = 0; k < reads.size(); ++k) {
      EXPECT_EQ(FrameAddress(reads[k]), 0x2000 + 254 * static_cast<int>(k));
      EXPECT_EQ(FrameLength(reads[k]), c.sizes[k]);
      EXPECT_EQ(reads[k][wire::kOffControl], 0x48);  // read, sequential, no virtual, no validation
      remaining -= c.sizes[k];
      expected_progress.push_back(Variant(100.0 - remaining * 100 / static_cast<double>(c.n)));
    }
    EXPECT_EQ(progress, expected_progress);
    for (size_t k = 1; k < late_seen.size(); ++k) EXPECT_EQ(late_seen[k], c.late_during);
    EXPECT_FALSE(p->ReadLateCheck());
    EXPECT_FALSE(p->ReadPending);
    EXPECT_TRUE(host.reports.empty());
    TearDown();
  }
}

// Reads go out untranslated even in kernel mode with a table set: a
// translation would be a read of its own in the middle of late reading.
TEST_F(CopyFromDevice, ReadsAreNeverTranslatedAndCarryTheSequentialFlag) {
  p->mAE->AE_IsInKernel = true;
  p->VirtualLoc = 2;
  p->VirtualAdr = 0x10;
  TB tb;
  const bool virt = true;
  const uint8_t sequential = 0;
  ASSERT_EQ(p->Extend->CopyZRPDataToTB(tb, 3, 0, 300, virt, sequential), 0);
  EXPECT_EQ(ReadAddresses(), (std::vector<int>{0, 254}));
  for (const TB& f : Reads()) {
    EXPECT_EQ(f[wire::kOffControl], 0x40);
    EXPECT_EQ(f[wire::kOffLocation], 3);
  }
}

// One chunk's answers are all bad. The caller gets exactly the bytes before
// it, never a later chunk's bytes after the gap, and a failing status (or,
// when the host lets the failure pass, 0 with that same start); no chunk is
// asked for after the failure has been seen.
TEST_F(CopyFromDevice, FailingChunkLeavesTheBlocksStart) {
  struct Case {
    int32_t n;
    bool late;
    int bad;
    size_t kept;
    std::vector<int> addresses;
    bool host_passes = false;
  } cases[] = {
      {600, false, 0x20FE, 254, {0x2000, 0x20FE, 0x20FE, 0x20FE}, true},
      {1000, true, 0x20FE, 254, {0x2000, 0x20FE, 0x21FC, 0x20FE, 0x20FE, 0x21FC}, true},
      {600, false, 0x20FE, 254, {0x2000, 0x20FE, 0x20FE, 0x20FE}},
      // Late: the third chunk is on its way when the second's failure shows;
      // its answer is collected at the end (re-sent once, the retries of the
      // second swept its first answer away) and dropped.
      {1000, true, 0x20FE, 254, {0x2000, 0x20FE, 0x21FC, 0x20FE, 0x20FE, 0x21FC}},
      // Late, the last chunk: its failure shows only in the final check of
      // the answer still pending, and must not end the copy with 0.
      {1000, true, 0x22FA, 762, {0x2000, 0x20FE, 0x21FC, 0x22FA, 0x22FA, 0x22FA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " bad " << c.bad);
    SetUp();
    p->LateAnswerAllowed(c.late);
    const TB block = Pattern(static_cast<size_t>(c.n), 9);
    link->Poke(3, 0x2000, block);
    link->garble = [&](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x40 && FrameAddress(f) == c.bad; };
    if (c.host_passes) host.answer = [](int32_t) { return 0; };
    TB tb;

    const int32_t status = p->Extend->CopyZRPDataToTB(tb, 3, 0x2000, c.n);

    ASSERT_FALSE(host.reports.empty());
    EXPECT_EQ(status, c.host_passes ? 0 : host.reports.front().number ^ 0x100);
    // A failure the host let pass left a gap: the copy reports it once more
    // itself, so a short block never comes back with 0 unasked.
    if (c.host_passes) {
      EXPECT_EQ(host.reports.back().source, p->Extend);
      EXPECT_EQ(host.reports.back().number, host.reports.front().number);
    }
    EXPECT_EQ(tb, TB(block.data(), c.kept));
    // Every chunk asked for sends its progress, the failing one too.
    const auto progress = ProgressValues();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress[2], 100.0 - (c.n - 508) * 100.0 / c.n);
    EXPECT_EQ(ReadAddresses(), c.addresses);
    EXPECT_FALSE(p->ReadLateCheck());
    EXPECT_FALSE(p->ReadPending);
    TearDown();
  }
}

// The host left late reading on and then restored the defaults, which lock
// the flag where it is: the copy cannot switch it and reads late whatever
// the block or the link. It still hands over exactly the block, or a failure
// with the block's start, and leaves no read pending; a read the host left
// pending before the copy gives none of its bytes to the block.
TEST_F(CopyFromDevice, LateReadingLockedOnByTheHost) {
  struct Case {
    int32_t n;
    bool full_duplex;
    bool pending_before;
    int bad;  // address of a chunk whose answers are all spoilt, or -1
    size_t kept;
  } cases[] = {
      {600, true, false, -1, 600},       {600, false, false, -1, 600},     {1000, true, false, -1, 1000},
      {1000, false, false, -1, 1000},    {600, true, true, -1, 600},       {600, false, true, -1, 600},
      {1000, false, false, 0x20FE, 254}, {600, false, false, 0x21FC, 508},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " full " << c.full_duplex << " pending " << c.pending_before << " bad "
                                      << c.bad);
    SetUp();
    link->full_duplex = c.full_duplex;
    p->LateAnswerAllowed(true);
    p->ReadLateCheck(true);
    p->InitToDefault();
    ASSERT_TRUE(p->ReadLateCheck());
    ASSERT_FALSE(p->LateAnswerAllowed());
    const TB block = Pattern(static_cast<size_t>(c.n), 7);
    link->Poke(3, 0x2000, block);
    link->Poke(5, 0, Pattern(16, 99));
    if (c.pending_before) {
      TB tb;
      ASSERT_EQ(p->Read(tb, 0, 0, 0, 0, 5, 0, 1, 16, 1), 0);
      ASSERT_TRUE(p->ReadPending);
    }
    link->garble = [&](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x40 && FrameAddress(f) == c.bad; };
    TB tb;

    const int32_t status = p->Extend->CopyZRPDataToTB(tb, 3, 0x2000, c.n);

    if (c.bad < 0) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(host.reports.empty());
    } else {
      ASSERT_FALSE(host.reports.empty());
      EXPECT_EQ(status, host.reports.back().number ^ 0x100);
    }
    EXPECT_EQ(tb, TB(block.data(), c.kept));
    EXPECT_FALSE(p->ReadPending);
    TearDown();
  }
}

// More than 21,474,836 bytes left after a chunk overflow the progress
// arithmetic: the copy stops with 6 and hands over what it had.
TEST_F(CopyFromDevice, OverflowEndsTheCopyWithWhatWasGathered) {
  const TB block = Pattern(254, 4);
  link->Poke(3, 0, block);
  TB tb;
  EXPECT_EQ(p->Extend->CopyZRPDataToTB(tb, 3, 0, 30'000'000), 6 ^ 0x100);
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{6});
  EXPECT_EQ(tb, block);
  EXPECT_EQ(Reads().size(), 1u);
}

TEST_F(CopyFromDevice, NegativeLengthReadsNothing) {
  TB tb = {7};
  EXPECT_EQ(p->Extend->CopyZRPDataToTB(tb, 3, 0, -5), 0);
  EXPECT_EQ(tb, TB::Zeros(0));
  EXPECT_TRUE(Reads().empty());
  EXPECT_EQ(progress, std::vector<Variant>{Variant(int32_t{0})});
}

// ---- Moves inside the device.

class MoveInsideDevice : public test::TransferFixture {};

TEST_F(MoveInsideDevice, OneCopyInTheDirectionThatSurvivesOverlap) {
  struct Case {
    int32_t source, dest, length;
    int frame_dest, frame_source, step;
  } cases[] = {
      {0x100, 0x180, 0x100, 0x27F, 0x1FF, 0xFF},  // destination above: downwards from the last unit
      {0x180, 0x100, 0x100, 0x100, 0x180, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    SetUp();
    const TB before = Pattern(0x200, 3);
    link->Poke(3, 0x100, before);

    EXPECT_EQ(p->Extend->MoveData(3, c.source, c.dest, c.length), 0);

    const auto copies = link->SentWithCode(wire::kCodeCopy);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_EQ(link->sent.size(), 1u);
    const TB& f = copies[0];
    EXPECT_EQ(f[3], 0xC1);  // copy, acknowledged, nothing else
    EXPECT_EQ(f[4], 3);
    EXPECT_EQ(f[5] | (f[6] << 8), c.frame_dest);
    EXPECT_EQ(f[7], c.step);
    EXPECT_EQ(f[8] | (f[9] << 8), c.length);
    EXPECT_EQ(f[10], 3);
    EXPECT_EQ(f[11] | (f[12] << 8), c.frame_source);
    // The moved block holds what the source held before the move.
    EXPECT_EQ(link->PeekRange(3, static_cast<uint16_t>(c.dest), 0x100), TB(before.data() + (c.source - 0x100), 0x100));
    TearDown();
  }
}

TEST_F(MoveInsideDevice, EqualAddressesAndOverflowSendNothing) {
  EXPECT_EQ(p->Extend->MoveData(3, 0x100, 0x100, 0x100), 0);
  EXPECT_TRUE(host.reports.empty());
  EXPECT_EQ(p->Extend->MoveData(3, 0x100, 0x7FFFFF80, 0x100), 6 ^ 0x100);
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{6});
  EXPECT_EQ(host.reports[0].source, p->Extend);
  EXPECT_TRUE(link->sent.empty());
}

// A copy whose acknowledgement is spoilt, or that the device refused: the
// move reports the failure the copy exchange reported, and is never sent twice.
TEST_F(MoveInsideDevice, FailedCopyStatusIsReturnedUnchanged) {
  struct Case {
    const char* name;
    bool refused;
    int32_t number;
  } cases[] = {{"spoilt acknowledgement", false, kBadFrame}, {"refused", true, kNotValidated}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const TB before = Pattern(0x20, 6);
    link->Poke(3, 0x100, before);
    (c.refused ? link->refuse : link->garble) = [](const TB&) { return true; };
    EXPECT_EQ(p->Extend->MoveData(3, 0x100, 0x180, 0x10), c.number ^ 0x100);
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{c.number});
    EXPECT_EQ(link->sent.size(), 1u);
    if (c.refused) {
      EXPECT_EQ(link->PeekRange(3, 0x180, 0x10), TB::Zeros(0x10)) << "nothing moved";
    }
    TearDown();
  }
}

}  // namespace
}  // namespace brevlink
