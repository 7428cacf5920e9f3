// Faults on the line, end to end: a 64 KiB upload and its read-back through
// a pseudo-terminal to the simulated device, whose line corrupts, inserts,
// drops, goes silent or hangs up, reproducibly from a seed. Every run must
// end byte-exact with status 0, or with a nonzero status that the host's
// error object received; never with a silent difference, and never later
// than the time-outs and attempt limits allow.
//
// The seeds of one fault run at once, each on its own thread with its own
// protocol object and device; every other seed (the first, the third, ...)
// checks acknowledgements and answers late, the others at once. Each fault
// runs against a device that counts a spoilt frame addressed elsewhere and
// against one on a shared line, which ignores it as another device's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/protocole.h"
#include "tests/support/device_farm.h"
#include "tests/support/random_bytes.h"
#include "tests/support/recording_host.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

constexpr int kSeeds = 20;
constexpr size_t kBlock = 65536;
constexpr int kClockFactor = 10;
constexpr uint8_t kLocation = 3;

// Time-outs of the runs (on the fast clock), shortened from the defaults.
constexpr int32_t kWriteTimeOut = 1000;
constexpr int32_t kReadSeqTimeOut = 1000;
// A 268-byte frame is spoilt about one time in four at 1 in 1000 per byte; with
// the default 3 attempts nearly every 64 KiB upload would end in a failure.
constexpr int16_t kAttempts = 5;

// The component's own fixed waits (ms): the pause before a write or a read is
// sent again, the poll turn of the read check, the one more read the frame
// check gives a short frame, the turn of the write check between two rounds
// of the host's events.
constexpr int64_t kWritePause = 500, kReadPause = 250, kReadPoll = 200, kFrameRest = 500, kWriteSlice = 20;

// Where `got` first differs from `want`, and where in `want` the bytes found
// there come from (a chunk shifted or repeated shows as another offset).
std::string FirstDifference(const TB& got, const TB& want) {
  size_t k = 0;
  while (k < got.size() && k < want.size() && got[static_cast<int64_t>(k)] == want[static_cast<int64_t>(k)]) ++k;
  if (k == got.size() && k == want.size()) return "none";
  std::string s = std::to_string(got.size()) + " bytes, first difference at offset " + std::to_string(k);
  if (k + 16 <= got.size()) {
    const auto at = std::search(want.begin(), want.end(), got.begin() + static_cast<std::ptrdiff_t>(k),
                                got.begin() + static_cast<std::ptrdiff_t>(k + 16));
    if (at != want.end()) s += ", holding the bytes of offset " + std::to_string(at - want.begin());
  }
  return s;
}

struct RunResult {
  int32_t up = 0, down = 0;
  bool read_back = false;  // the read-back ran (only after a good upload)
  bool device_exact = false, back_exact = false;
  std::string device_diff, back_diff;  // where they differ, for the message
  bool statuses_reported = false;
  int64_t elapsed = 0, bound = 0;
  int64_t sent = 0, send_limit = 0;
  std::vector<int32_t> reports;
};

// The longest one sending of a frame can take before its answer is settled
// or the frame is sent again: its time-out, the polls and frame checks around
// it (waits on the port, which on the fast clock may count `factor` times
// their length) and the pause before the next sending.
int64_t LongestAttempt(const Protocole& p, int factor) {
  const int64_t write = p.WriteTimeOut + (kWriteSlice + kFrameRest) * factor + kWritePause;
  const int64_t read = p.ReadSeqTimeOut + (kReadPoll + 2 * kFrameRest) * factor + kReadPause;
  return std::max(write, read) + 50 * factor;  // and the line time of a frame
}

RunResult Transfer(test::DeviceFarm& farm, size_t i) {
  RunResult r;
  ScopedPlatform clock(std::make_shared<test::FastClock>(kClockFactor));
  test::RecordingHost host;
  const test::FarmLink link = test::OpenOnFarm(farm, i, host.host());
  if (!link.opened) return r;
  const auto& proto = link.proto;
  const auto& port = link.port;
  proto->WriteTimeOut = kWriteTimeOut;
  proto->ReadSeqTimeOut = kReadSeqTimeOut;
  proto->MAX_WRITE_ERROR(kAttempts);
  proto->MAX_READ_ERROR(kAttempts);
  proto->LateAnswerAllowed(i % 2 == 0);

  const TB data = test::RandomBytes(kBlock, static_cast<uint32_t>(1000 + i));
  const int64_t start = CurrentPlatform().NowMs();
  r.up = proto->Extend->CopyTBToZRPData(kLocation, 0, data, 0xFFFF);
  TB back;
  if (r.up == 0) {
    r.read_back = true;
    r.down = proto->Extend->CopyZRPDataToTB(back, kLocation, 0, static_cast<int32_t>(kBlock));
  }
  r.elapsed = CurrentPlatform().NowMs() - start;
  r.sent = port->sent;
  r.reports = host.Numbers();

  r.device_exact = TB(farm.sim(i).Peek(kLocation, 0, kBlock)) == data;
  r.back_exact = back == data;
  r.device_diff = FirstDifference(TB(farm.sim(i).Peek(kLocation, 0, kBlock)), data);
  r.back_diff = FirstDifference(back, data);
  auto reported = [&](int32_t s) {
    return s == 0 || std::find(r.reports.begin(), r.reports.end(), s) != r.reports.end();
  };
  r.statuses_reported = reported(r.up) && reported(r.down);
  // Each chunk is sent at most once per attempt, and once more after a late
  // retry; every sending is settled within the longest attempt.
  const int64_t chunks = (kBlock + 255) / 256 + (kBlock + 253) / 254;
  r.send_limit = chunks * kAttempts * 2;
  r.bound = r.sent * LongestAttempt(*proto, kClockFactor);
  proto->Destroy();
  return r;
}

struct Fault {
  const char* name;
  std::function<void(sim::LineOptions&, int seed)> apply;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class FaultOnTheLine : public ::testing::TestWithParam<std::tuple<Fault, bool>> {};

TEST_P(FaultOnTheLine, EveryRunIsExactOrReportedAndBounded) {
  const Fault& fault = std::get<0>(GetParam());
  std::vector<sim::SimulatorOptions> devices(kSeeds);
  for (int s = 0; s < kSeeds; ++s) {
    devices[s].line.rate = 0;  // unpaced
    devices[s].line.seed = static_cast<uint64_t>(s + 1);
    devices[s].device.foreign_frames_ignored = std::get<1>(GetParam());
    fault.apply(devices[s].line, s);
  }
  test::DeviceFarm farm(devices);
  std::vector<RunResult> runs(kSeeds);
  test::RunOnThreads(kSeeds, 0, [&](size_t i) { runs[i] = Transfer(farm, i); });

  int exact = 0, failed = 0, silent = 0;
  for (int s = 0; s < kSeeds; ++s) {
    const RunResult& r = runs[s];
    SCOPED_TRACE("seed " + std::to_string(s + 1));
    EXPECT_TRUE(r.statuses_reported) << "up " << r.up << ", down " << r.down << " not received by the host";
    if (r.up == 0) {
      EXPECT_TRUE(r.device_exact) << "upload said 0, device memory differs: " << r.device_diff;
    }
    if (r.read_back && r.down == 0) {
      EXPECT_TRUE(r.back_exact) << "read-back said 0, bytes differ: " << r.back_diff;
    }
    EXPECT_LE(r.sent, r.send_limit);
    EXPECT_LE(r.elapsed, r.bound) << r.sent << " frames sent";
    if (r.up != 0 || r.down != 0)
      ++failed;
    else if (r.device_exact && r.back_exact)
      ++exact;
    else
      ++silent;
  }
  std::printf("%s%s: %d exact, %d reported failures, %d silent differences of %d seeds\n", fault.name,
              std::get<1>(GetParam()) ? " (shared line)" : "", exact, failed, silent, kSeeds);
  RecordProperty("exact", exact);
  RecordProperty("reported_failures", failed);
  RecordProperty("silent_differences", silent);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, FaultOnTheLine,
    ::testing::Combine(
        ::testing::Values(
            Fault{"corruption", [](sim::LineOptions& l, int) { l.to_device.corrupt = l.to_host.corrupt = 0.001; }},
            Fault{"noise",
                  [](sim::LineOptions& l, int) { l.to_device.noise_between = l.to_host.noise_between = 0.02; }},
            Fault{"drops", [](sim::LineOptions& l, int) { l.to_device.drop = l.to_host.drop = 0.001; }},
            Fault{"silent", [](sim::LineOptions& l, int s) { l.to_host.silent_after = 20 + (s * 37) % 480; }},
            Fault{"hangup", [](sim::LineOptions& l, int s) { l.to_device.hangup_after = 20 + (s * 41) % 480; }}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Fault, bool>>& p) {
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_SharedLine" : "");
    });

}  // namespace
}  // namespace brevlink
