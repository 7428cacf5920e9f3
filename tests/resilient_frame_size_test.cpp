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

// The streamed frame the error rate makes best: the largest on a clean line,
// near what the wire format's bound picks at 1 and 3 spoilt bytes in 1000,
// larger when a failure costs more beyond its frame, never below the smallest.
TEST(BestStreamFrame, FollowsTheErrorRateAndTheCostOfAFailure) {
  struct Case {
    double rate, lost;
    int32_t low, high;
  } cases[] = {
      {0, 16, 256, 256},  {1e-5, 16, 256, 256}, {1e-3, 16, 95, 115},
      {3e-3, 16, 52, 68}, {3e-3, 400, 70, 100}, {0.2, 16, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const int32_t n = BestStreamFrame(c.rate, 256, 32, 16, c.lost);
    EXPECT_GE(n, c.low);
    EXPECT_LE(n, c.high);
  }
}

// The estimate needs a few failures, follows spoilt frames over bytes, and
// forgets old bytes as new ones come.
TEST(ErrorRate, SpoiltFramesOverBytesOnceAFewWereSeen) {
  ErrorRate r;
  r.Exposed(10000);
  r.Spoilt();
  EXPECT_FALSE(r.Known());
  EXPECT_EQ(r.PerByte(), 0);
  r.Spoilt();
  EXPECT_TRUE(r.Known());
  EXPECT_DOUBLE_EQ(r.PerByte(), 2e-4);
  for (int i = 0; i < 100; ++i) r.Exposed(10000);  // a clean stretch
  EXPECT_LT(r.PerByte(), 2e-5);
}

}  // namespace
}  // namespace brevlink::transfer
