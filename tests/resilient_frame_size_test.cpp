// The frame sizer's choices after failures: where a failed piece keeps its
// prefix a failure alone keeps the streaming, a second one close behind stops
// it until a clean run; elsewhere any failure stops it; failures close
// together halve the frames.
#include <gtest/gtest.h>

#include "transfer/resilient_frame_size.h"

namespace brevlink::transfer {
namespace {

void CleanFrames(FrameSizer& s, int n) {
  for (int i = 0; i < n; ++i) s.Clean(1);
}

TEST(FrameSizer, AFailureAloneKeepsStreamingOnlyWhereThePrefixIsKept) {
  FrameSizer keeps(256, 32, true);
  keeps.Spoilt(20);
  EXPECT_TRUE(keeps.streaming());
  EXPECT_EQ(keeps.StreamBytes(10000), 10000);
  EXPECT_EQ(keeps.size(), 256);

  FrameSizer loses(256, 32, false);
  loses.Spoilt(20);
  EXPECT_FALSE(loses.streaming());
  EXPECT_EQ(loses.size(), 256);
}

TEST(FrameSizer, ASecondFailureCloseBehindStopsStreamingUntilACleanRun) {
  FrameSizer s(256, 32, true);
  s.Spoilt(20);
  s.Spoilt(3);
  EXPECT_FALSE(s.streaming());
  EXPECT_EQ(s.size(), 256);
  CleanFrames(s, 31);  // the run is 32 frames
  EXPECT_FALSE(s.streaming());
  CleanFrames(s, 1);
  EXPECT_TRUE(s.streaming());
}

TEST(FrameSizer, FailuresCloseTogetherHalveTheFramesDownToTheSmallest) {
  FrameSizer s(256, 64, true);
  for (int i = 0; i < 3; ++i) s.Spoilt();
  EXPECT_FALSE(s.streaming());
  EXPECT_EQ(s.size(), 128);
  for (int i = 0; i < 6; ++i) s.Spoilt();
  EXPECT_EQ(s.size(), 64);
  CleanFrames(s, 31);
  EXPECT_EQ(s.size(), 64);
  CleanFrames(s, 1);
  EXPECT_EQ(s.size(), 128);
}

// Close together means at least 3 of the last 8 frames, and at least half
// of those seen at this size: exactly half halves, less does not.
TEST(FrameSizer, HalfTheFramesSpoiltIsCloseTogether) {
  struct Case {
    int clean_before;  // frames that passed before the first failure
    int32_t size;      // after three failures in a row
  } cases[] = {{3, 128}, {4, 256}, {5, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clean_before);
    FrameSizer s(256, 32, false);
    s.Spoilt(c.clean_before);
    s.Spoilt();
    s.Spoilt();
    EXPECT_EQ(s.size(), c.size);
  }
}

}  // namespace
}  // namespace brevlink::transfer
