#include <gtest/gtest.h>

#include <string>

#include "autoerrors/auto_errors.h"
#include "protocol/wire_format.h"
#include "tests/support/transfer_fixture.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

using test::FrameAddress;
using test::FrameLength;
using test::Pattern;

constexpr int32_t kPastMax = static_cast<int32_t>(0x8004001E);
constexpr int32_t kBadFrame = static_cast<int32_t>(0x8004001F);
constexpr int32_t kNoAnswer = static_cast<int32_t>(0x80040001);

class CopyToDevice : public test::TransferFixture {
 protected:
  std::vector<TB> Writes() const { return link->SentWithCode(wire::kCodeWrite); }
  int StatusRequests() const {
    int n = 0;
    for (const TB& f : link->sent) n += f[wire::kOffControl] == 0x41;
    return n;
  }
};

// Chunks of 256 at advancing addresses, each acknowledged; late checking only
// above 768 bytes; progress 0 then after each chunk.
TEST_F(CopyToDevice, ChunksAddressesProgressAndLateChecking) {
  struct Case {
    int32_t n;
    std::vector<int> sizes;
    bool late_during;
  } cases[] = {
      {1000, {256, 256, 256, 232}, true},
      {768, {256, 256, 256}, false},
      {0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    SetUp();
    p->LateAnswerAllowed(true);
    std::vector<bool> late_seen;
    on_progress = [&] { late_seen.push_back(p->WriteLateCheck()); };
    const TB data = Pattern(static_cast<size_t>(c.n));
    const int32_t max = 0x1000 + c.n - 1;

    EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, data, max), 0);

    const auto writes = Writes();
    ASSERT_EQ(writes.size(), c.sizes.size());
    std::vector<Variant> expected_progress{Variant(int32_t{0})};
    int remaining = c.n;
    for (size_t k = 0; k < writes.size(); ++k) {
      EXPECT_EQ(FrameAddress(writes[k]), 0x1000 + 256 * static_cast<int>(k));
      EXPECT_EQ(writes[k][wire::kOffSize] == 0 ? 256 : writes[k][wire::kOffSize], c.sizes[k]);
      EXPECT_EQ(writes[k][wire::kOffControl], 0x85);  // write, virtual, validation
      remaining -= c.sizes[k];
      expected_progress.push_back(Variant(100.0 - remaining * 100 / static_cast<double>(c.n)));
    }
    EXPECT_EQ(progress, expected_progress);
    // The first value goes out before the flag is set.
    for (size_t k = 1; k < late_seen.size(); ++k) EXPECT_EQ(late_seen[k], c.late_during);
    EXPECT_FALSE(p->WriteLateCheck());
    EXPECT_FALSE(p->WritePending);
    EXPECT_EQ(link->PeekRange(1, 0x1000, data.size()), data);
    EXPECT_EQ(StatusRequests(), 0);
    EXPECT_TRUE(host.reports.empty());
    TearDown();
  }
}

// An empty block writes nothing; its status is that of the acknowledgement
// an earlier write left pending.
TEST_F(CopyToDevice, EmptyBlockReturnsTheCheckOfWhatIsPending) {
  p->LateAnswerAllowed(true);
  p->WriteLateCheck(true);
  link->garble = [](const TB& f) { return FrameAddress(f) == 0x500; };
  TB one{1};
  ASSERT_EQ(p->WWrite(0, 0, 0, 1, 1, 0x500, 1, one), 0);
  ASSERT_TRUE(p->WritePending);
  const size_t frames_before = link->sent.size();

  EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, TB::Zeros(0), 0x1000), kBadFrame ^ 0x100);
  EXPECT_EQ(progress, std::vector<Variant>{Variant(int32_t{0})});
  for (size_t k = frames_before; k < link->sent.size(); ++k) EXPECT_EQ(FrameAddress(link->sent[k]), 0x500);
  EXPECT_FALSE(p->WriteLateCheck());
}

TEST_F(CopyToDevice, ProgressOf1000BytesIsAQuarterAtATime) {
  EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, Pattern(1000), 0x13E7), 0);
  const std::vector<double> v = ProgressValues();
  ASSERT_EQ(v.size(), 5u);
  EXPECT_DOUBLE_EQ(v[1], 25.6);
  EXPECT_DOUBLE_EQ(v[2], 51.2);
  EXPECT_DOUBLE_EQ(v[3], 76.8);
  EXPECT_DOUBLE_EQ(v[4], 100.0);
}

TEST_F(CopyToDevice, BlockPastMaxAdressIsRefusedBeforeAnyWrite) {
  const TB data = Pattern(1000);
  const int32_t max = 0x13E6;
  EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, data, max), kPastMax ^ 0x100);
  EXPECT_TRUE(link->sent.empty());
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].source, p->Extend);
  EXPECT_EQ(host.reports[0].number, kPastMax);
  EXPECT_EQ(host.reports[0].description, "WriteFileToZRP");
  EXPECT_EQ(max, 0x13E6);
}

// One of four chunks is never acknowledged properly. At once: the copy stops
// there. Late: the second chunk's failure shows at the third chunk's write,
// and the fourth never goes out; the last chunk's shows in the final check,
// and is the copy's status all the same.
TEST_F(CopyToDevice, FailingChunkStopsTheCopy) {
  struct Case {
    bool late;
    int bad;
    std::vector<int> addresses;
  } cases[] = {
      {false, 0x1100, {0x1000, 0x1100, 0x1100, 0x1100}},
      // The third chunk went out before the second's failure was known; the
      // re-sends swept its acknowledgement away, so the final check sends it
      // once more.
      {true, 0x1100, {0x1000, 0x1100, 0x1200, 0x1100, 0x1100, 0x1200}},
      {true, 0x1300, {0x1000, 0x1100, 0x1200, 0x1300, 0x1300, 0x1300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "late " << c.late << " bad " << c.bad);
    SetUp();
    p->LateAnswerAllowed(c.late);
    link->garble = [&](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x80 && FrameAddress(f) == c.bad; };

    const int32_t status = p->Extend->CopyTBToZRPData(1, 0x1000, Pattern(1000), 0x13E7);

    EXPECT_EQ(status, kBadFrame ^ 0x100);
    std::vector<int> addresses;
    for (const TB& w : Writes()) addresses.push_back(FrameAddress(w));
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_FALSE(p->WriteLateCheck());
    EXPECT_FALSE(p->WritePending);
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kBadFrame});
    TearDown();
  }
}

TEST_F(CopyToDevice, VirtualAndStepReachEveryWrite) {
  const bool no_virtual = false;
  const uint8_t step = 2;
  ASSERT_EQ(p->Extend->CopyTBToZRPData(4, 0x200, Pattern(300), 0xFFFF, no_virtual, step), 0);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  for (const TB& w : writes) {
    EXPECT_EQ(w[wire::kOffControl], 0x81);  // no virtual bit
    EXPECT_EQ(w[wire::kOffStep], 2);
  }
  // The address advances by the bytes written, whatever the step.
  EXPECT_EQ(FrameAddress(writes[1]), 0x300);
  EXPECT_EQ(FrameLength(writes[1]), 44);
}

// With Virtual left at true, every chunk's write goes through the device's
// table of virtual locations first.
// Through a virtual location the block lands whole from the translated
// address on: the table is read once, and each chunk goes 256 bytes further,
// its frame still marked virtual. Translated per chunk, every chunk would
// overwrite the first.
TEST_F(CopyToDevice, AVirtualBlockLandsWholeFromTheTranslatedAddress) {
  p->mAE->AE_IsInKernel = true;
  p->VirtualLoc = 2;
  p->VirtualAdr = 0x10;
  link->Poke(2, 0x10 + 4 * 1 + 1, TB{7, 0x00, 0x40});  // location 1 -> 7:0x4000
  const TB data = Pattern(600);
  ASSERT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, data, 0xFFFF), 0);

  std::vector<std::string> course;
  for (const TB& f : link->sent) {
    if ((f[wire::kOffControl] & 0xE0) == 0x40) course.push_back("table " + std::to_string(f[wire::kOffLocation]));
    if ((f[wire::kOffControl] & 0xE0) == 0x80) {
      course.push_back("write " + std::to_string(f[wire::kOffLocation]) + ":" + std::to_string(FrameAddress(f)));
      EXPECT_NE(f[wire::kOffControl] & wire::kBitFlag3, 0);  // the virtual flag of a write
    }
  }
  EXPECT_EQ(course, (std::vector<std::string>{"table 2", "write 7:16384", "write 7:16640", "write 7:16896"}));
  EXPECT_EQ(link->PeekRange(7, 0x4000, 600), data);
  EXPECT_TRUE(host.reports.empty());
}

// A table that cannot be read leaves no place to write to: the copy fails
// with 9, writes nothing, and still ends with late checking off, so that the
// host's next single write is checked at once.
TEST_F(CopyToDevice, AVirtualBlockWithoutItsTableWritesNothing) {
  for (size_t n : {600, 1000}) {
    SCOPED_TRACE(n);
    SetUp();
    p->LateAnswerAllowed(true);
    p->mAE->AE_IsInKernel = true;
    p->VirtualLoc = 2;
    p->VirtualAdr = 0x10;
    link->garble = [](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x40; };
    const int32_t status = p->Extend->CopyTBToZRPData(1, 0x1000, Pattern(n), 0xFFFF);
    ASSERT_FALSE(host.reports.empty());
    EXPECT_EQ(host.reports.back().number, 9);
    EXPECT_EQ(status, 9 ^ 0x100);
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(p->WriteLateCheck());
    EXPECT_FALSE(p->WritePending);
    TearDown();
  }
}

// Late acknowledgements cannot be told apart. A chunk lost whole on the line
// has each later check take its successor's acknowledgement, and only the
// final check misses one: the copy writes the block once more with each
// chunk checked at once, and only then returns 0. A spoilt acknowledgement
// is mended by its own re-send and the next frame's: no second pass.
TEST_F(CopyToDevice, LateCopyWithAFrameSentAgainWritesTheBlockAgainCheckedAtOnce) {
  struct Case {
    const char* what;
    bool lose;                   // else the acknowledgement is spoilt once
    std::vector<int> addresses;  // of the writes, when there is no second pass
  } cases[] = {{"chunk lost whole", true, {}},
               {"acknowledgement spoilt", false, {0x1000, 0x1100, 0x1200, 0x1100, 0x1200, 0x1300}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    p->LateAnswerAllowed(true);
    int hits = 0;
    auto second_chunk_once = [&hits](const TB& f) {
      return (f[wire::kOffControl] & 0xE0) == 0x80 && FrameAddress(f) == 0x1100 && hits++ == 0;
    };
    if (c.lose) {
      link->lose = second_chunk_once;
    } else {
      link->garble = second_chunk_once;
    }
    const TB data = Pattern(1000);

    const int32_t status = p->Extend->CopyTBToZRPData(1, 0x1000, data, 0x13E7);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(link->PeekRange(1, 0x1000, 1000), data);
    const auto writes = Writes();
    if (c.addresses.empty()) {
      // The last four writes are the block again, from its start.
      ASSERT_GE(writes.size(), 8u);
      for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(FrameAddress(writes[writes.size() - 4 + k]), 0x1000 + 256 * static_cast<int>(k));
    } else {
      std::vector<int> addresses;
      for (const TB& w : writes) addresses.push_back(FrameAddress(w));
      EXPECT_EQ(addresses, c.addresses);
    }
    EXPECT_FALSE(p->WriteLateCheck());
    EXPECT_TRUE(host.reports.empty());
    TearDown();
  }
}

// Late checking left on where it cannot be switched off (LateAnswerAllowed
// false since): a copy that fails still checks what it left pending, so no
// chunk of it is sent again during the host's next command.
TEST_F(CopyToDevice, AFailedCopyLeavesNothingPendingWhenLateCheckingIsStuckOn) {
  p->LateAnswerAllowed(true);
  p->WriteLateCheck(true);
  p->LateAnswerAllowed(false);
  link->garble = [](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x80 && FrameAddress(f) == 0x1100; };
  EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, Pattern(1000), 0x13E7), kBadFrame ^ 0x100);
  EXPECT_FALSE(p->WritePending);
}

// A clean late copy writes each chunk once.
TEST_F(CopyToDevice, CleanLateCopyWritesEachChunkOnce) {
  p->LateAnswerAllowed(true);
  ASSERT_EQ(p->Extend->CopyTBToZRPData(1, 0, Pattern(64 * 1024), 0xFFFF), 0);
  EXPECT_EQ(Writes().size(), 256u);
}

// The last chunk's acknowledgement is checked only after the loop: when it
// never comes good, that failure is the copy's status.
TEST_F(CopyToDevice, LateCopyWhoseLastAcknowledgementIsSpoiltFails) {
  p->LateAnswerAllowed(true);
  link->garble = [](const TB& f) { return (f[wire::kOffControl] & 0xE0) == 0x80 && FrameAddress(f) == 0x1300; };
  EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, Pattern(1000), 0x13E7), kBadFrame ^ 0x100);
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kBadFrame});
  EXPECT_FALSE(p->WriteLateCheck());
}

TEST_F(CopyToDevice, ChangesToTheCallersArrayDuringTheCopyHaveNoEffect) {
  TB data = Pattern(600);
  const TB original = data;
  on_progress = [&] { data = Pattern(600, 99); };
  ASSERT_EQ(p->Extend->CopyTBToZRPData(1, 0, data, 0xFFFF), 0);
  EXPECT_EQ(link->PeekRange(1, 0, 600), original);
}

TEST_F(CopyToDevice, ArithmeticOverflowIsReportedAsSix) {
  struct Case {
    int32_t address, max;
  } cases[] = {{0x7FFFFF00, 0x7FFFFFFF},  // Address + N
               {0, 0x7FFFFFFF}};          // MaxAdress + 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    host.reports.clear();
    link->sent.clear();
    EXPECT_EQ(p->Extend->CopyTBToZRPData(1, c.address, Pattern(512), c.max), 6 ^ 0x100);
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{6});
    EXPECT_TRUE(Writes().empty());
  }
}

// More than 21,474,836 bytes left after a chunk overflow the progress
// arithmetic: the copy stops after that chunk, and still ends with late
// checking off.
TEST_F(CopyToDevice, ProgressOverflowStopsAfterTheFirstChunk) {
  p->LateAnswerAllowed(true);
  EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0, TB::Zeros(30'000'000), 0x7FFFFFFE), 6 ^ 0x100);
  EXPECT_EQ(host.Numbers(), std::vector<int32_t>{6});
  EXPECT_EQ(Writes().size(), 1u);
  EXPECT_FALSE(p->WriteLateCheck());
  EXPECT_FALSE(p->WritePending);
}

TEST_F(CopyToDevice, UnallocatedArrayFailsBeforeAnything) {
  try {
    p->Extend->CopyTBToZRPData(1, 0, TB(), 0xFFFF);
    FAIL() << "no failure";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 9);
  }
  EXPECT_TRUE(link->sent.empty());
  EXPECT_TRUE(progress.empty());
}

// ---- Half-duplex link: no acknowledgements, the status report before and
// after the block decides.

TEST_F(CopyToDevice, HalfDuplexCleanPassWritesEachChunkOnceUnacknowledged) {
  link->full_duplex = false;
  const TB data = Pattern(1000);
  ASSERT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, data, 0x13E7), 0);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 4u);
  for (const TB& w : writes) EXPECT_EQ(w[wire::kOffControl] & wire::kBitValidation, 0);
  EXPECT_EQ(StatusRequests(), 2);
  EXPECT_EQ(link->sent.front()[wire::kOffControl], 0x41);
  EXPECT_EQ(link->sent.back()[wire::kOffControl], 0x41);
  EXPECT_EQ(link->PeekRange(1, 0x1000, 1000), data);
}

// Frames lost on the line show up in the report that follows; the whole
// block is then written again with acknowledgements. The report's error
// count is also its validation byte, which must not make the exchange refuse
// it.
TEST_F(CopyToDevice, HalfDuplexSecondPassAfterReportedErrors) {
  link->full_duplex = false;
  int lost = 0;
  link->lose = [&](const TB& f) {
    return (f[wire::kOffControl] & 0xE1) == 0x80 && FrameAddress(f) == 0x1100 && !lost++;
  };
  // The device owns up to two errors; the exchange must still let the copy
  // see them.
  link->report_error_counts = {0, 2};
  const TB data = Pattern(1000);

  const int32_t status = p->Extend->CopyTBToZRPData(1, 0x1000, data, 0x13E7);

  EXPECT_EQ(status, 0);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 8u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(FrameAddress(writes[k]), 0x1000 + 256 * static_cast<int>(k % 4));
    EXPECT_EQ(writes[k][wire::kOffControl] & wire::kBitValidation, k < 4 ? 0 : 1);
  }
  EXPECT_EQ(link->PeekRange(1, 0x1000, 1000), data);
  // Progress starts again from 0 for the second pass.
  EXPECT_EQ(progress.size(), 10u);
  EXPECT_EQ(progress[5], Variant(int32_t{0}));
}

TEST_F(CopyToDevice, HalfDuplexWithoutStatusAnswerWritesNothing) {
  for (int32_t n : {500, 1000}) {
    SCOPED_TRACE(n);
    SetUp();
    link->full_duplex = false;
    link->status_silent = true;
    host.answer = [](int32_t number) { return number; };  // the copy recognises the number itself
    p->LateAnswerAllowed(true);
    EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, Pattern(static_cast<size_t>(n)), 0xFFFF), kNoAnswer);
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(p->WriteLateCheck());
    EXPECT_EQ(host.Numbers(), std::vector<int32_t>{kNoAnswer});
    TearDown();
  }
}

// A device that keeps reporting errors after the block: one second pass, with
// acknowledgements, and no third report; the acknowledgements decide.
TEST_F(CopyToDevice, HalfDuplexMakesOneSecondPassAtMost) {
  link->full_duplex = false;
  link->report_error_counts = {0, 3, 3, 3};
  const TB data = Pattern(300);
  EXPECT_EQ(p->Extend->CopyTBToZRPData(1, 0x1000, data, 0xFFFF), 0);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 4u);  // two chunks, twice; the second time acknowledged
  for (size_t k = 0; k < writes.size(); ++k)
    EXPECT_EQ(writes[k][wire::kOffControl] & wire::kBitValidation, k < 2 ? 0 : 1);
  EXPECT_EQ(link->report_error_counts.size(), 2u);  // two status requests, no third
  EXPECT_EQ(link->PeekRange(1, 0x1000, 300), data);
  EXPECT_TRUE(host.reports.empty());
}

}  // namespace
}  // namespace brevlink
