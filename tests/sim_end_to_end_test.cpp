// The protocol object against the simulated device, through the real serial
// control on a pseudo-terminal: the fixture other end-to-end tests build on.
#include <gtest/gtest.h>

#include "autoerrors/auto_errors.h"
#include "protocol/protocole.h"
#include "tests/support/sim_link.h"

namespace brevlink::test {
namespace {

TEST(SimEndToEnd, WriteThenReadThroughTheProtocolObject) {
  SimLink link;
  ASSERT_EQ(link.open_status(), 0) << "port " << link.port() << " did not open";
  Protocole& p = link.protocole();
  TB data{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(p.WWrite(0, 0, 0, 1, 4, 0x0100, 1, data), 0);
  EXPECT_EQ(link.Peek(4, 0x0100, 8), data.bytes());
  TB got;
  EXPECT_EQ(p.Read(got, 0, 0, 0, 0, 4, 0x0100, 1, 8, 1), 0);
  EXPECT_EQ(got.bytes(), data.bytes());
  EXPECT_TRUE(link.host().reports.empty());
}

TEST(SimEndToEnd, StatusRequestReportsThenClears) {
  SimLinkOptions o;
  o.device_number = 3;
  SimLink link(o);
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  link.sim().WithDevice([](sim::DeviceModel& d) {
    // A refused broadcast leaves an error to report.
    (void)d.OnReceptionError(sim::kUartCrcLow, sim::kBroadcast, 0);
  });
  // The first report carries the error; the next is clean.
  EXPECT_EQ(p.ReadAutoError(), 0);
  EXPECT_EQ(p.mAE->AE_ErrorCount, 1);
  EXPECT_EQ(p.mAE->AE_UARTError, sim::kUartCrcLow);
  auto answers = link.sim().SentAnswers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0][6], 1);
  EXPECT_EQ(answers[0][1], 3);
  EXPECT_EQ(p.ReadAutoError(), 0);
  EXPECT_EQ(p.mAE->AE_ErrorCount, 0);
  EXPECT_EQ(p.mAE->AE_LastCommandExecuted, 0x41);
}

// On a paced line the exchanges wait for the answer at line speed.
TEST(SimEndToEnd, PacedReadOf254Bytes) {
  SimLinkOptions o;
  o.rate = 9600;
  sim::Bytes block(254);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  o.preload.push_back({5, 0x8000, block});
  SimLink link(o);
  ASSERT_EQ(link.open_status(), 0);
  TB got;
  EXPECT_EQ(link.protocole().Read(got, 0, 0, 0, 0, 5, 0x8000, 1, 254, 1), 0);
  EXPECT_EQ(got.bytes(), block);
  EXPECT_TRUE(link.host().reports.empty());
}

}  // namespace
}  // namespace brevlink::test
