// The line faults of the fault test, through the resilient transfer: a 16 KiB
// verified write and a read of it, 20 seeds per fault, each on its own thread
// against its own simulated device. Corruption, noise and drops must end
// byte-exact in every run; a device that falls silent or hangs up must be
// reported to the host, within the time the options allow once the last byte
// was confirmed, and with every byte it calls confirmed really in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/protocole.h"
#include "tests/support/device_farm.h"
#include "tests/support/random_bytes.h"
#include "tests/support/recording_host.h"
#include "transfer/resilient_transfer.h"

namespace brevlink {
namespace {

constexpr int kSeeds = 20;
constexpr size_t kBlock = 16384;
constexpr uint8_t kLocation = 3;
// The runs' clock goes this much faster than the wall clock: the time-outs
// and the component's fixed pauses cost a fraction of their length.
constexpr int kClockFactor = 10;

// The component's own fixed waits (ms) inside one attempt: the write check's
// turn between two rounds of the host's events, the read check's poll, the
// one more read the frame check gives a short frame.
constexpr int64_t kWriteSlice = 20, kReadPoll = 200, kFrameRest = 500;

bool SamePrefix(const TB& a, const TB& b, int64_t n) {
  return n <= static_cast<int64_t>(std::min(a.size(), b.size())) && std::equal(a.data(), a.data() + n, b.data());
}

struct Outcome {
  ResilientResult up, down;
  bool read_back = false;
  bool device_exact = false, back_exact = false;
  bool up_prefix_in_place = false, down_prefix_exact = false;
  bool failures_reported = false;
  int64_t tail_ms = 0;  // from the last confirmed byte to the end of the failing transfer
  int64_t tail_bound = 0;
};

// The longest a failing piece and the resynchronisations after it can take:
// each resumption is one attempt (its time-out, the polls and frame checks
// around it) and one status request (the pending answer settled first, the
// quiet wait, the request's own attempt).
int64_t TailBound(const Protocole& p, const ResilientOptions& o) {
  // Time-outs as the layer cuts them at 115200: three times the line time of
  // the exchange and 250 ms (it never raises the host's own).
  auto cut = [](int chars, int64_t host) {
    return std::min<int64_t>(host, static_cast<int64_t>(std::ceil(3.0 * chars * 10000.0 / 115200 + 250)));
  };
  const int64_t write = cut(268 + 16, p.WriteTimeOut);
  const int64_t read = cut(266 + 268, p.ReadSeqTimeOut);
  const int64_t status = cut(32, p.ReadAutoErrorTimeOut);
  // Waits on the port block for their length in real milliseconds, which on
  // the fast clock may count kClockFactor times as much.
  const int64_t attempt =
      std::max(write + (kWriteSlice + kFrameRest) * kClockFactor, read + (kReadPoll + 2 * kFrameRest) * kClockFactor);
  const int64_t quiet = 8 * (2 * 16 * 10000 / 115200 + 6) * kClockFactor;
  const int64_t resync = attempt + quiet + status + (kWriteSlice + kFrameRest) * kClockFactor;
  // And a second of scheduling on a loaded machine.
  return (o.resume_limit + 1) * (attempt + resync) + 1000 * kClockFactor;
}

Outcome Transfer(test::DeviceFarm& farm, size_t i, int32_t resume_limit) {
  Outcome r;
  ScopedPlatform clock(std::make_shared<test::FastClock>(kClockFactor));
  test::RecordingHost host;
  const test::FarmLink link = test::OpenOnFarm(farm, i, host.host());
  if (!link.opened) return r;
  const auto& proto = link.proto;
  proto->LateAnswerAllowed(i % 2 == 0);

  ResilientOptions o;
  o.resume_limit = resume_limit;
  o.verify = true;
  int64_t last_confirmed_at = CurrentPlatform().NowMs();
  int64_t confirmed = -1;
  o.on_progress = [&](const TransferProgress& t) {
    if (t.confirmed != confirmed) last_confirmed_at = CurrentPlatform().NowMs();
    confirmed = t.confirmed;
  };
  const TB data = test::RandomBytes(kBlock, static_cast<uint32_t>(2000 + i));
  r.up = ResilientWrite(*proto, kLocation, 0, data, 0xFFFF, o);
  TB back;
  if (r.up.status == 0) {
    r.read_back = true;
    confirmed = -1;
    r.down = ResilientRead(*proto, kLocation, 0, static_cast<int32_t>(kBlock), back, o);
  }
  r.tail_ms = CurrentPlatform().NowMs() - last_confirmed_at;
  r.tail_bound = TailBound(*proto, o);

  const TB device(farm.sim(i).Peek(kLocation, 0, kBlock));
  r.device_exact = device == data;
  r.back_exact = back == data;
  r.up_prefix_in_place = SamePrefix(device, data, r.up.confirmed);
  r.down_prefix_exact =
      SamePrefix(back, data, r.down.confirmed) && back.size() == static_cast<size_t>(r.down.confirmed);
  const auto numbers = host.Numbers();
  // A transfer that succeeds reports nothing; one that fails reports its
  // number, once it has given up.
  const ResilientResult& last = r.read_back ? r.down : r.up;
  r.failures_reported =
      last.status == 0 ? numbers.empty() : std::count(numbers.begin(), numbers.end(), last.failure) == 1;
  proto->Destroy();
  return r;
}

struct Fault {
  const char* name;
  bool must_finish;  // true: every run ends byte-exact; false: every run fails, reported and bounded
  int32_t resume_limit;
  std::function<void(sim::SimulatorOptions&, int seed)> apply;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class ResilientOnAFaultyLine : public ::testing::TestWithParam<Fault> {};

TEST_P(ResilientOnAFaultyLine, FinishesExactOrFailsReportedInTime) {
  const Fault& fault = GetParam();
  std::vector<sim::SimulatorOptions> devices(kSeeds);
  for (int s = 0; s < kSeeds; ++s) {
    devices[s].line.rate = 0;  // unpaced
    devices[s].line.seed = static_cast<uint64_t>(s + 1);
    fault.apply(devices[s], s);
  }
  test::DeviceFarm farm(devices);
  std::vector<Outcome> runs(kSeeds);
  test::RunOnThreads(kSeeds, 0, [&](size_t i) { runs[i] = Transfer(farm, i, fault.resume_limit); });

  int exact = 0, resends = 0, resumptions = 0, smallest = 256;
  for (int s = 0; s < kSeeds; ++s) {
    const Outcome& r = runs[s];
    SCOPED_TRACE("seed " + std::to_string(s + 1));
    EXPECT_TRUE(r.failures_reported) << "up " << std::hex << r.up.status << ", down " << r.down.status;
    EXPECT_TRUE(r.up_prefix_in_place) << r.up.confirmed << " bytes called confirmed, not all in place";
    if (r.read_back) {
      EXPECT_TRUE(r.down_prefix_exact) << r.down.confirmed << " bytes called confirmed";
    }
    EXPECT_EQ(r.up.resume_address, r.up.confirmed);
    if (fault.must_finish) {
      EXPECT_EQ(r.up.status, 0) << std::hex << r.up.failure;
      EXPECT_EQ(r.down.status, 0) << std::hex << r.down.failure;
      EXPECT_TRUE(r.up.verified);
      EXPECT_TRUE(r.device_exact && r.back_exact);
    } else {
      EXPECT_NE(r.up.status == 0 ? r.down.status : r.up.status, 0);
      EXPECT_LE(r.tail_ms, r.tail_bound);
    }
    if (r.up.status == 0 && r.down.status == 0 && r.device_exact && r.back_exact) ++exact;
    resends += r.up.resends + r.down.resends;
    resumptions += r.up.resumptions + r.down.resumptions;
    if (r.up.smallest_frame_used > 0) smallest = std::min(smallest, r.up.smallest_frame_used);
  }
  std::printf("%s: %d of %d exact; %d frames re-sent, %d resumptions, smallest write frame %d\n", fault.name, exact,
              kSeeds, resends, resumptions, smallest);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, ResilientOnAFaultyLine,
    ::testing::Values(
        Fault{"corruption", true, 10,
              [](sim::SimulatorOptions& d, int) { d.line.to_device.corrupt = d.line.to_host.corrupt = 0.001; }},
        Fault{"noise", true, 10,
              [](sim::SimulatorOptions& d, int) {
                d.line.to_device.noise_between = d.line.to_host.noise_between = 0.02;
              }},
        Fault{"drops", true, 10,
              [](sim::SimulatorOptions& d, int) { d.line.to_device.drop = d.line.to_host.drop = 0.001; }},
        // A device on a shared line ignores a frame whose addressee byte was
        // spoilt, counting nothing: the acknowledgements checked late shift
        // by one, and only the read-back finds the chunk that is missing.
        Fault{"shared", true, 10,
              [](sim::SimulatorOptions& d, int) {
                d.device.foreign_frames_ignored = true;
                d.line.to_device.corrupt = 0.002;
              }},
        Fault{"silent", false, 3,
              [](sim::SimulatorOptions& d, int s) { d.line.to_host.silent_after = 20 + (s * 37) % 170; }},
        Fault{"hangup", false, 3,
              [](sim::SimulatorOptions& d, int s) { d.line.to_device.hangup_after = 20 + (s * 41) % 170; }}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace brevlink
