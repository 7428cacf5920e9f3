// The resilient transfer against the simulated device (unpaced): what it
// leaves of the protocol object, what it reports to the host, and how it ends
// on a clean line, on a refusal by the device and on a line it cannot beat.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "protocol/exchange_support.h"
#include "protocol/protocole.h"
#include "tests/support/random_bytes.h"
#include "tests/support/sim_link.h"
#include "transfer/resilient_transfer.h"

namespace brevlink {
namespace {

using test::RandomBytes;

struct Settings {
  int16_t max_write, max_read;
  int32_t write, read_seq, auto_error, base, chr;
  size_t progress_depth;
  ObjectRef host;
  bool operator==(const Settings&) const = default;
};

Settings SettingsOf(const Protocole& p) {
  return {p.MAX_WRITE_ERROR(), p.MAX_READ_ERROR(), p.WriteTimeOut,         p.ReadSeqTimeOut, p.ReadAutoErrorTimeOut,
          p.ReadBaseTimeOut,   p.ReadCharTimeOut,  p.ProgressStack.size(), p.Upgrade()};
}

class Resilient : public ::testing::TestWithParam<bool> {};  // late checking allowed

// Clean line: the block goes out as the copy engine streams it (full frames,
// nothing re-sent), the host's sink sees the progress up to 100, nothing is
// reported, and the protocol object is left as it was.
TEST_P(Resilient, CleanLineStreamsFullFramesAndLeavesTheObjectAsItWas) {
  test::SimLink link;
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  p.LateAnswerAllowed(GetParam());
  std::vector<double> seen;
  auto sink = HostObject::Make();
  sink->Method("Show", [&](Args a) {
    seen.push_back(a[0].ToDouble());
    return Variant();
  });
  p.ProgressEnter(sink, "Show");
  const Settings before = SettingsOf(p);
  const TB data = RandomBytes(5000, 3);

  ResilientOptions o;
  o.verify = true;
  const ResilientResult w = ResilientWrite(p, 3, 0x100, data, 0xFFFF, o);
  EXPECT_EQ(w.status, 0);
  EXPECT_TRUE(w.verified);
  EXPECT_EQ(w.confirmed, 5000);
  EXPECT_EQ(w.resume_address, 0x100 + 5000);
  EXPECT_EQ(w.resends, 0);
  EXPECT_EQ(w.resumptions, 0);
  EXPECT_EQ(w.frame_sizes, std::set<int32_t>{256});
  EXPECT_EQ(w.device_errors_at_end, -1) << "nothing failed: no status report asked for";
  EXPECT_EQ(TB(link.Peek(3, 0x100, 5000)), data);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_DOUBLE_EQ(seen.back(), 100);

  TB back;
  const ResilientResult r = ResilientRead(p, 3, 0x100, 5000, back);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(r.frame_sizes, std::set<int32_t>{254});
  EXPECT_TRUE(link.host().reports.empty());
  EXPECT_TRUE(SettingsOf(p) == before);
}

INSTANTIATE_TEST_SUITE_P(LateChecking, Resilient, ::testing::Bool());

// A block of one frame puts that frame on the line and nothing else; the
// status report at the end only when asked for, with its count.
TEST(ResilientFrames, AShortWriteSendsOnlyItsFrameUnlessTheStatusIsAsked) {
  for (const bool ask : {false, true}) {
    SCOPED_TRACE(ask);
    test::SimLink link;
    ASSERT_EQ(link.open_status(), 0);
    ResilientOptions o;
    o.status_at_end = ask;
    const ResilientResult w = ResilientWrite(link.protocole(), 3, 0x100, RandomBytes(16, 5), 0xFFFF, o);
    ASSERT_EQ(w.status, 0);
    ASSERT_TRUE(link.sim().WaitQuiet(ask ? 28 + 13 : 28, 2000));
    const auto frames = link.sim().ReceivedFrames();
    ASSERT_EQ(frames.size(), ask ? 2u : 1u);
    EXPECT_EQ(frames[0].size(), 28u);
    if (ask) {
      EXPECT_EQ(frames[1][3], 0x41) << "the status request";
    }
    EXPECT_EQ(w.device_errors_at_end, ask ? 0 : -1);
  }
}

// A frame the device drops whole, without counting an error, shifts every
// later acknowledgement of the piece by one. A write that is read back goes
// on from what the failed piece had acknowledged and the read-back mends the
// chunk that is missing; a failure before that read-back calls confirmed
// only what came before the piece. `deaf_at` (percent of the block): from
// there on the device hears nothing.
struct LostFrameRun {
  ResilientResult w;
  TB device;
};

LostFrameRun WriteWithAFrameLost(const TB& data, double deaf_at) {
  test::SimLink link;
  EXPECT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  p.LateAnswerAllowed(true);
  bool lost = false, deaf = false;
  auto sink = HostObject::Make();
  sink->Method("Show", [&](Args a) {
    const double percent = a[0].ToDouble();
    if (!lost && percent >= 30) {
      lost = true;
      link.sim().IgnoreNextFrames(1);
    }
    if (!deaf && percent >= deaf_at) {
      deaf = true;
      link.sim().IgnoreNextFrames(1 << 20);
    }
    return Variant();
  });
  p.ProgressEnter(sink, "Show");
  ResilientOptions o;
  o.verify = true;
  o.resume_limit = 2;
  o.answer_timeout_ms = 60;
  LostFrameRun run;
  run.w = ResilientWrite(p, 3, 0, data, 0xFFFF, o);
  run.device = TB(link.Peek(3, 0, data.size()));
  return run;
}

TEST(ResilientLostFrame, TheReadBackMendsTheChunkAShiftHid) {
  const TB data = RandomBytes(16384, 21);
  const LostFrameRun run = WriteWithAFrameLost(data, 200);
  EXPECT_EQ(run.w.status, 0) << std::hex << run.w.failure;
  EXPECT_TRUE(run.w.verified);
  EXPECT_GE(run.w.mended_chunks, 1);
  EXPECT_EQ(run.w.confirmed, 16384);
  EXPECT_EQ(run.device, data);
}

TEST(ResilientLostFrame, AFailureBeforeTheReadBackConfirmsOnlyWhatIsSure) {
  const TB data = RandomBytes(16384, 22);
  const LostFrameRun run = WriteWithAFrameLost(data, 70);
  ASSERT_NE(run.w.status, 0);
  EXPECT_LT(run.w.confirmed, 16384 * 3 / 10 + 256) << "the lost chunk lies in what was called confirmed";
  EXPECT_TRUE(std::equal(data.data(), data.data() + run.w.confirmed, run.device.data()));
  EXPECT_EQ(run.w.resume_address, run.w.confirmed);
}

// A verified write streamed on a line paced at 115200, late answers allowed;
// `show` sees the host's progress as it goes.
class ResilientPacedStream : public ::testing::Test {
 protected:
  static test::SimLinkOptions Paced() {
    test::SimLinkOptions lo;
    lo.rate = 115200;
    return lo;
  }
  ResilientResult Write(const TB& data, std::function<void(double)> show) {
    Protocole& p = link.protocole();
    p.LateAnswerAllowed(true);
    auto sink = HostObject::Make();
    sink->Method("Show", [show](Args a) {
      show(a[0].ToDouble());
      return Variant();
    });
    p.ProgressEnter(sink, "Show");
    ResilientOptions o;
    o.verify = true;
    return ResilientWrite(p, 3, 0, data, 0xFFFF, o);
  }
  test::SimLink link{Paced()};
};

// The stream sees the shift itself: the acknowledgement it would credit to
// the frame before the lost one comes a frame's line time late. Nothing is
// left for the read-back to mend.
TEST_F(ResilientPacedStream, CatchesTheShiftOfAFrameLostWholeBeforeTheReadBack) {
  ASSERT_EQ(link.open_status(), 0);
  bool lost = false;
  const TB data = RandomBytes(8192, 23);
  const ResilientResult w = Write(data, [&](double percent) {
    if (!lost && percent >= 30) {
      lost = true;
      link.sim().IgnoreNextFrames(1);
    }
  });
  ASSERT_TRUE(lost);
  EXPECT_EQ(w.status, 0) << std::hex << w.failure;
  EXPECT_TRUE(w.verified);
  EXPECT_GE(w.resumptions, 1);
  EXPECT_EQ(w.mended_chunks, 0);
  EXPECT_EQ(TB(link.Peek(3, 0, data.size())), data);
}

// A host that is slow to look now and then (its progress sink takes longer
// than a few frames' line time) finds the next acknowledgement long in; it
// is not taken for the answer of the frame behind it: on a clean line
// nothing goes again.
TEST_F(ResilientPacedStream, AHostThatLooksLateIsNotALostFrame) {
  ASSERT_EQ(link.open_status(), 0);
  int shown = 0, slow = 0;
  const TB data = RandomBytes(4096, 29);
  const ResilientResult w = Write(data, [&](double) {
    if (++shown % 3 == 0 && slow < 6) {
      ++slow;
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
  });
  EXPECT_EQ(slow, 6);
  EXPECT_EQ(w.status, 0) << std::hex << w.failure;
  EXPECT_EQ(w.resumptions, 0);
  EXPECT_EQ(w.resends, 0);
  EXPECT_EQ(w.mended_chunks, 0);
  EXPECT_EQ(TB(link.Peek(3, 0, data.size())), data);
}

// Late-check flags the host left on while the modes cannot be changed: the
// engine would check late what the layer takes for checked at once. The
// transfer is exact, and the flags are as the host left them afterwards.
TEST(ResilientFlags, LateFlagsLeftOnWhileNotAllowed) {
  test::SimLink link;
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  p.LateAnswerAllowed(true);
  p.WriteLateCheck(true);
  p.ReadLateCheck(true);
  p.LateAnswerAllowed(false);
  const TB data = RandomBytes(600, 4);
  EXPECT_EQ(ResilientWrite(p, 3, 0x40, data, 0xFFFF).status, 0);
  TB back;
  EXPECT_EQ(ResilientRead(p, 3, 0x40, 600, back).status, 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(TB(link.Peek(3, 0x40, 600)), data);
  EXPECT_TRUE(p.WriteLateCheck());
  EXPECT_TRUE(p.ReadLateCheck());
  EXPECT_FALSE(p.LateAnswerAllowed());
}

// A refusal by the device is no failure of the line: no resumption, one
// report to the host, and nothing confirmed past what was acknowledged.
TEST(ResilientRefusal, PermissionDeniedEndsAtOnce) {
  test::SimLink link;
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  const Settings before = SettingsOf(p);
  const ResilientResult w = ResilientWrite(p, 254, 0, RandomBytes(600, 1), 0xFFFF);
  EXPECT_EQ(w.failure, static_cast<int32_t>(0x8004002C));
  EXPECT_EQ(w.status, w.failure);
  EXPECT_EQ(w.resumptions, 0);
  EXPECT_EQ(w.confirmed, 0);
  EXPECT_EQ(link.host().Numbers(), std::vector<int32_t>{w.failure});
  EXPECT_TRUE(SettingsOf(p) == before);
}

// The highest address is the block's last byte at most: a block ending on it
// is written whole, one byte further is refused before anything is written.
TEST(ResilientRefusal, PastTheHighestAddressWritesNothing) {
  const TB data = RandomBytes(1000, 1);
  for (const int32_t max_address : {0x13E7, 0x13E6}) {
    SCOPED_TRACE(max_address);
    test::SimLink link;
    ASSERT_EQ(link.open_status(), 0);
    const ResilientResult w = ResilientWrite(link.protocole(), 3, 0x1000, data, max_address);
    if (max_address == 0x1000 + 999) {
      EXPECT_EQ(w.status, 0);
      EXPECT_EQ(w.confirmed, 1000);
      EXPECT_EQ(TB(link.Peek(3, 0x1000, 1000)), data);
      continue;
    }
    EXPECT_EQ(w.failure, static_cast<int32_t>(0x8004001E));
    EXPECT_EQ(w.confirmed, 0);
    ASSERT_EQ(link.host().reports.size(), 1u);
    EXPECT_EQ(link.host().reports[0].description, "WriteFileToZRP");
    EXPECT_EQ(TB(link.Peek(3, 0x1000, 1000)), TB::Zeros(1000));
  }
}

// A device that never keeps one byte: each mend round writes its chunk
// again, the rounds stop at the resume limit, and what counts as in place
// ends at the byte that differs in the last read-back (an earlier difference
// that a mend cured no longer counts).
TEST(ResilientVerify, ADifferenceThatPersistsEndsAfterTheLimitAtItsLastPlace) {
  test::SimLink link;
  ASSERT_EQ(link.open_status(), 0);
  const TB data = RandomBytes(2048, 8);
  constexpr int64_t kCured = 0x310, kStuck = 0x3A0;  // in the same chunk
  auto spoil = [&](int64_t at) { link.Poke(3, static_cast<uint16_t>(at), {static_cast<uint8_t>(~data[at])}); };
  ResilientOptions o;
  o.verify = true;
  o.resume_limit = 3;
  // After the write, one byte differs; after every mend, another one.
  o.on_progress = [&](const TransferProgress& t) { spoil(t.verifying ? kStuck : kCured); };
  const ResilientResult w = ResilientWrite(link.protocole(), 3, 0, data, 0xFFFF, o);
  EXPECT_EQ(w.failure, kErrVerifyDifference);
  EXPECT_EQ(w.mended_chunks, 3);
  EXPECT_EQ(w.first_difference, kStuck);
  EXPECT_EQ(w.confirmed, kStuck);
  EXPECT_EQ(w.resume_address, kStuck);
  EXPECT_FALSE(w.verified);
}

// A device that answers nothing is gone, and said so as the engine alone
// would say it (no answer in time), not as a line too noisy; from the start
// and after some frames passed.
TEST(ResilientSilence, ASilentDeviceIsATimeOut) {
  for (const int answered : {0, 3}) {
    SCOPED_TRACE(answered);
    test::SimLinkOptions options;
    options.line.to_device.silent_after = answered;
    test::SimLink link(options);
    ASSERT_EQ(link.open_status(), 0);
    ResilientOptions o;
    o.resume_limit = 2;
    o.answer_timeout_ms = 40;
    const ResilientResult w = ResilientWrite(link.protocole(), 3, 0, RandomBytes(2048, 2), 0xFFFF, o);
    EXPECT_EQ(w.failure, kErrAnswerTimeOut) << std::hex << w.failure;
    EXPECT_EQ(link.host().Numbers(), std::vector<int32_t>{kErrAnswerTimeOut});
  }
}

// The plain copy (no resumption) of a short block, with the host's late
// checking left on: the engine checks each acknowledgement one chunk late,
// so the chunk it last reported done is not sure. The device hears two
// frames of three.
TEST(ResilientPlain, AFailedShortBlockCheckedLateConfirmsOnlyWhatWasAcknowledged) {
  test::SimLinkOptions options;
  options.line.to_device.silent_after = 2;
  test::SimLink link(options);
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  p.LateAnswerAllowed(true);
  p.WriteLateCheck(true);
  p.WriteTimeOut = 100;
  const TB data = RandomBytes(768, 6);
  ResilientOptions o;
  o.resume = false;
  const ResilientResult w = ResilientWrite(p, 3, 0, data, 0xFFFF, o);
  ASSERT_NE(w.failure, 0);
  EXPECT_EQ(w.confirmed, 512);  // the third chunk was reported done, its acknowledgement never came
  EXPECT_EQ(TB(link.Peek(3, 0, 512)), TB(std::vector<uint8_t>(data.data(), data.data() + 512)));
}

// Reads stream their own requests: an answer spoilt in the middle of the
// block, or one whose request the device never heard, is asked for again
// on its own and the answer behind it kept, without a resynchronisation.
TEST(ResilientStreamRead, AFailedAnswerIsAskedForAgainWithoutResynchronising) {
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "request lost" : "answer spoilt");
    test::SimLink link;
    ASSERT_EQ(link.open_status(), 0);
    Protocole& p = link.protocole();
    p.LateAnswerAllowed(true);
    const TB data = RandomBytes(8192, 11);
    link.Poke(3, 0, data.bytes());
    ResilientOptions o;
    bool done = false;
    o.on_progress = [&](const TransferProgress& t) {
      if (done || t.confirmed < 3000) return;
      done = true;
      if (lost) {
        link.sim().IgnoreNextFrames(1);
      } else {
        link.sim().CorruptNextAnswerCrcs(1);
      }
    };
    TB back;
    const ResilientResult r = ResilientRead(p, 3, 0, 8192, back, o);
    ASSERT_EQ(r.status, 0) << std::hex << r.failure;
    EXPECT_EQ(back, data);
    EXPECT_GE(r.resends, 1);
    EXPECT_EQ(r.resumptions, 0);
    EXPECT_TRUE(link.host().reports.empty());
  }
}

// Failures close together but the line still lets data through: the count
// of resumptions starts again whenever bytes were confirmed, so a small
// limit does not end a transfer that keeps going.
TEST(ResilientNoise, ALimitCountsOnlyResumptionsWithoutProgress) {
  test::SimLinkOptions options;
  options.line.seed = 7;
  options.line.to_device.corrupt = options.line.to_host.corrupt = 2e-3;
  test::SimLink link(options);
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  p.LateAnswerAllowed(true);
  const TB data = RandomBytes(16384, 12);
  ResilientOptions o;
  o.verify = true;
  o.resume_limit = 3;
  const ResilientResult w = ResilientWrite(p, 3, 0, data, 0xFFFF, o);
  ASSERT_EQ(w.status, 0) << std::hex << w.failure;
  EXPECT_GT(w.resumptions, o.resume_limit);
  EXPECT_EQ(TB(link.Peek(3, 0, 16384)), data);
}

// One spoilt byte in 30 each way: no frame gets through for long, and the
// layer gives up with the too-noisy number once the budget of a block is
// spent, the bytes it calls confirmed in place, the host told once.
TEST(ResilientNoise, ALineTooNoisyIsReportedAsSuch) {
  test::SimLinkOptions options;
  options.line.seed = 5;
  options.line.to_device.corrupt = options.line.to_host.corrupt = 1.0 / 30;
  test::SimLink link(options);
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  const TB data = RandomBytes(4096, 9);
  ResilientOptions o;
  o.resume_limit = 3;
  const ResilientResult w = ResilientWrite(p, 3, 0, data, 0xFFFF, o);
  ASSERT_EQ(w.failure, kErrLineTooNoisy);
  EXPECT_LT(w.confirmed, 4096);
  EXPECT_EQ(TB(link.Peek(3, 0, static_cast<size_t>(w.confirmed))),
            TB(std::vector<uint8_t>(data.data(), data.data() + w.confirmed)));
  EXPECT_LT(w.smallest_frame_used, 256);  // failures close together shrank the frames
  ASSERT_EQ(link.host().reports.size(), 1u);
  EXPECT_EQ(link.host().reports[0].number, kErrLineTooNoisy);
  EXPECT_EQ(link.host().reports[0].description, "the line is too noisy");
  EXPECT_EQ(w.log.size(), static_cast<size_t>(w.resumptions));
}

}  // namespace
}  // namespace brevlink
