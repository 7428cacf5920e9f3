/*
 * Checks the byte-array, timing and text helpers at their limits, on a fake clock that the timing
 * test advances by hand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "shell/globals.h"
#include "shell/helpers.h"
#include "shell/platform.h"

namespace brevlink {
namespace {

class HelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureStarted(); }
  std::shared_ptr<FakePlatform> clock_ = std::make_shared<FakePlatform>();
  // Must stay declared after clock_: members are initialized in order, and this one takes the
  // finished pointer.
  ScopedPlatform scoped_{clock_};
};

TEST_F(HelpersTest, MidTBSlicesAndRefusesOutsideTheArray) {
  const TB tb{10, 11, 12, 13, 14};
  EXPECT_EQ(ZrpString().MidTB(tb, 1, 3), (TB{11, 12, 13}));
  // A start equal to the size (5) is allowed with length 0; one further, {6, 0} below, throws.
  EXPECT_EQ(ZrpString().MidTB(tb, 5, 0), TB(std::vector<uint8_t>{}));
  for (auto [start, len] : {std::pair{4, 2}, {-1, 1}, {0, -1}, {6, 0}})
    EXPECT_THROW(ZrpString().MidTB(tb, start, len), RuntimeError) << start << "," << len;
  // A default-constructed TB is refused even for 0 bytes at 0, unlike an empty slice of a filled
  // one.
  EXPECT_THROW(ZrpString().MidTB(TB(), 0, 0), RuntimeError);
}

TEST_F(HelpersTest, CatAndStr2TB) {
  EXPECT_EQ(ZrpString().CatTB(TB{1}, TB{2, 3}), (TB{1, 2, 3}));
  EXPECT_THROW(ZrpString().CatTB(TB(), TB{1}), RuntimeError);
  EXPECT_EQ(ZrpString().Str2TB("+AT\r"), (TB{0x2B, 0x41, 0x54, 0x0D}));
}

TEST_F(HelpersTest, TimeRunsOnTheThreadClock) {
  auto& sw = ZrpTime();
  sw.ResetTime();
  EXPECT_FALSE(sw.CompareTime(100));
  // The limit is inclusive: 99 ms is not yet 100, and one more makes it true.
  clock_->Advance(99);
  EXPECT_FALSE(sw.CompareTime(100));
  clock_->Advance(1);
  EXPECT_TRUE(sw.CompareTime(100));

  const TimeStamp t = MorvixStandard().GetTime();
  clock_->Advance(250);
  EXPECT_EQ(MorvixStandard().GetTimeDiff(t), 250);
}

TEST_F(HelpersTest, BytesToLongTakesTheHighByteFirst) {
  EXPECT_EQ(MorvixStandard().BytesToLong(0x12, 0x34), 0x1234);
  // 255 * 256 + 255 = 65535, so the result must not wrap to a negative 16-bit value.
  EXPECT_EQ(MorvixStandard().BytesToLong(0xFF, 0xFF), 65535);
}

TEST_F(HelpersTest, ClearStartEndSpaces) {
  EXPECT_EQ(MorvixStandard().ClearStartEndSpaces(Variant(3.0)), "3");
  EXPECT_EQ(MorvixStandard().ClearStartEndSpaces(Variant("  COM 7  ")), "COM 7");
  EXPECT_EQ(MorvixStandard().ClearStartEndSpaces(Variant("   ")), "");
}

}  // namespace
}  // namespace brevlink
