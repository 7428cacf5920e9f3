// The resynchronisation after a failure of the line, on the scripted link:
// the rest of a spoilt answer still coming in must be dropped before the
// status request goes out, or it mixes with the status answer.
#include <gtest/gtest.h>

#include "autoerrors/auto_errors.h"
#include "tests/support/scripted_port.h"
#include "transfer/resilient_line.h"

namespace brevlink {
namespace {

TEST(Resynchronise, TheTailOfASpoiltAnswerIsDroppedBeforeTheStatusRequest) {
  test::ScriptedRig rig;
  transfer::LineHold hold(*rig.proto, 0);
  const int64_t start = rig.Now();
  // Bursts of a spoilt answer's tail, 10 ms apart (less than the quiet time
  // the line needs at its rate), the last at 42 ms.
  for (int64_t at = 2; at <= 42; at += 10) rig.port->ArriveIn(at, TB{0x5A, 0x13, 0x77, 0xC4});
  rig.port->ReplyTo(1, test::AckFrame(0x41, {0, 0, 3, 0}), 5);  // the status answer, 3 errors counted
  int32_t errors = -1;
  EXPECT_EQ(hold.Resynchronise(errors), 0);
  EXPECT_EQ(errors, 3);
  ASSERT_EQ(rig.port->sent.size(), 1u);
  EXPECT_GT(rig.port->sent[0].at - start, 42) << "the request went out while the tail still came";
  EXPECT_TRUE(rig.host.reports.empty());
}

// After a failure that came as a whole answer, with nothing pending and
// nothing coming in, the line is quiet already: the status request goes out
// at once. Otherwise the line is waited on first.
TEST(Resynchronise, AWholeAnswerNeedsNoQuietWait) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    test::ScriptedRig rig;
    transfer::LineHold hold(*rig.proto, 0);
    const int64_t start = rig.Now();
    rig.port->ReplyTo(1, test::AckFrame(0x41), 5);
    int32_t errors = -1;
    EXPECT_EQ(hold.Resynchronise(errors, whole), 0);
    ASSERT_EQ(rig.port->sent.size(), 1u);
    if (whole) {
      EXPECT_EQ(rig.port->sent[0].at, start);
    } else {
      EXPECT_GT(rig.port->sent[0].at, start);
    }
  }
}

}  // namespace
}  // namespace brevlink
