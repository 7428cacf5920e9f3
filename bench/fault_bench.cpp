// brevlink-fault-bench: the resilient transfer on a paced simulated line that
// spoils bytes (one bit flipped) at a set rate each way. Per rate, every seed
// runs on its own thread against its own device: a verified write of the
// block, then a read of it. It prints the runs completed byte-exact, the
// silent differences (status 0 with wrong bytes: there must be none), the
// failures by number, and the throughput of the completed runs as a ratio of
// the clean line's, measured in the same process. A first section compares
// the resilient layer with the plain copy on a clean line, against the
// protocol's ceiling (protocol_ratio, as brevlink-bench prints it).
//
//   brevlink-fault-bench [--seeds N] [--bytes N] [--baud B] [--rates R,R,...]
//   brevlink-fault-bench --block-copies N [--bytes N] [--baud B] [--rates R,R,...]
//     instead: N late block copies (CopyTBToZRPData) per rate, each seed on
//     its own device, counted as exact, silent (0 with wrong bytes) or failed,
//     with the copies that wrote the block a second time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_rig.h"
#include "bench/line_bound.h"
#include "protocol/protocole.h"
#include "transfer/extend_protocole.h"
#include "transfer/resilient_transfer.h"

namespace brevlink::bench {
namespace {

struct Options {
  int seeds = 5;
  size_t bytes = 65536;
  uint32_t baud = 115200;
  std::vector<double> rates = {1e-4, 1e-3, 3e-3};
  int block_copies = 0;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--seeds") {
      o.seeds = std::max(1, std::atoi(v.c_str()));
    } else if (k == "--bytes") {
      o.bytes = static_cast<size_t>(std::max(1, std::atoi(v.c_str())));
    } else if (k == "--baud") {
      o.baud = static_cast<uint32_t>(std::atoi(v.c_str()));
    } else if (k == "--block-copies") {
      o.block_copies = std::max(1, std::atoi(v.c_str()));
    } else if (k == "--rates") {
      o.rates.clear();
      size_t at = 0;
      while (at <= v.size()) {
        const size_t comma = std::min(v.find(',', at), v.size());
        o.rates.push_back(std::atof(v.substr(at, comma - at).c_str()));
        at = comma + 1;
      }
    } else {
      std::fprintf(
          stderr,
          "usage: brevlink-fault-bench [--seeds N | --block-copies N] [--bytes N] [--baud B] [--rates R,...]\n");
      std::exit(2);
    }
  }
  return o;
}

// Ports of the devices: clear of brevlink-bench's and the suite's.
constexpr int16_t kFirstPort = 500;

struct Direction {
  int32_t status = 0;
  int32_t failure = 0;
  bool exact = false;
  double seconds = 0;
  ResilientResult r;
};

struct SeedRun {
  Direction write, read;
};

sim::SimulatorOptions Line(uint32_t baud, double rate, uint64_t seed) {
  sim::SimulatorOptions so;
  so.record = false;
  so.line.rate = baud;
  so.line.seed = seed;
  so.line.to_device.corrupt = so.line.to_host.corrupt = rate;
  return so;
}

// One seed: a verified resilient write, then a resilient read of the block
// (preloaded, so that the read is measured even after a failed write).
SeedRun RunSeed(SimDevice& device, const std::vector<uint8_t>& data, bool trace = false) {
  SeedRun run;
  Host host(device, true, trace);
  if (!host.opened()) {
    run.write.status = run.read.status = -1;
    return run;
  }
  ResilientOptions o;
  o.verify = true;
  double t = NowSeconds();
  run.write.r = ResilientWrite(host.p(), kLocation, 0, TB(data), 0xFFFF, o);
  run.write.seconds = NowSeconds() - t;
  run.write.status = run.write.r.status;
  run.write.failure = run.write.r.failure;
  run.write.exact = device.sim().Peek(kLocation, 0, data.size()) == data;

  device.sim().Poke(kLocation, 0, data);
  TB back;
  t = NowSeconds();
  run.read.r = ResilientRead(host.p(), kLocation, 0, static_cast<int32_t>(data.size()), back, {});
  run.read.seconds = NowSeconds() - t;
  run.read.status = run.read.r.status;
  run.read.failure = run.read.r.failure;
  run.read.exact = back.bytes() == data;
  return run;
}

std::vector<SeedRun> RunRate(const Options& o, double rate) {
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int s = 0; s < o.seeds; ++s)
    devices.push_back(std::make_unique<SimDevice>(static_cast<int16_t>(kFirstPort + s),
                                                  Line(o.baud, rate, static_cast<uint64_t>(s + 1))));
  std::vector<SeedRun> runs(static_cast<size_t>(o.seeds));
  std::vector<std::thread> threads;
  for (int s = 0; s < o.seeds; ++s) {
    threads.emplace_back([&, s] {
      runs[static_cast<size_t>(s)] =
          RunSeed(*devices[static_cast<size_t>(s)], TestData(o.bytes, static_cast<uint32_t>(s + 1)));
    });
  }
  for (auto& t : threads) t.join();
  return runs;
}

struct Summary {
  int completed = 0, silent = 0, failed = 0;
  double seconds = 0;         // of the completed runs
  double failed_seconds = 0;  // of the failed runs
  int64_t resends = 0, resumptions = 0;
  int smallest = 256;
  std::map<int32_t, int> failures;
  std::map<int32_t, int> causes;  // what made the layer resynchronise
  std::vector<double> shares;     // goodput of each completed run, as a share of the line
};

Summary Summarise(const std::vector<SeedRun>& runs, Direction SeedRun::*which, const Options& o) {
  Summary s;
  for (const SeedRun& run : runs) {
    const Direction& d = run.*which;
    if (d.status == 0 && d.exact) {
      ++s.completed;
      s.seconds += d.seconds;
      s.shares.push_back(static_cast<double>(o.bytes) / d.seconds / (o.baud / 10.0));
    } else if (d.status == 0) {
      ++s.silent;
    } else {
      ++s.failed;
      s.failed_seconds += d.seconds;
      ++s.failures[d.failure];
    }
    for (const Resync& x : d.r.log) ++s.causes[x.failure];
    s.resends += d.r.resends;
    s.resumptions += d.r.resumptions;
    if (d.r.smallest_frame_used > 0) s.smallest = std::min(s.smallest, d.r.smallest_frame_used);
  }
  return s;
}

// Bytes per second of a plain and a resilient transfer on one clean line,
// alternated so that a load on the machine weighs on both.
void CleanComparison(const Options& o) {
  SimDevice device(kFirstPort, o.baud);
  Host host(device, true, false);
  if (!host.opened()) {
    std::printf("clean comparison: the port did not open\n");
    return;
  }
  const std::vector<uint8_t> data = TestData(o.bytes, 99);
  const double line = o.baud / 10.0;
  double plain_w = 0, res_w = 0, plain_r = 0, res_r = 0;
  bool ok = true;
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    TransferResult u = Upload(host, device, data);
    plain_w += u.seconds;
    ok = ok && u.ok;
    double t = NowSeconds();
    ResilientResult w = ResilientWrite(host.p(), kLocation, 0, TB(data), 0xFFFF, {});
    res_w += NowSeconds() - t;
    ok = ok && w.status == 0 && device.sim().Peek(kLocation, 0, data.size()) == data;
    TransferResult d = Download(host, device, data);
    plain_r += d.seconds;
    ok = ok && d.ok;
    TB back;
    t = NowSeconds();
    ResilientResult r = ResilientRead(host.p(), kLocation, 0, static_cast<int32_t>(data.size()), back, {});
    res_r += NowSeconds() - t;
    ok = ok && r.status == 0 && back.bytes() == data;
  }
  const double n = static_cast<double>(o.bytes) * kRounds;
  auto ratio = [&](double seconds, double share) { return n / seconds / (line * share); };
  std::printf("Clean line, %zu bytes x %d, %u baud, late checking\n", o.bytes, kRounds, o.baud);
  std::printf("  %-10s %14s %14s %12s\n", "direction", "plain", "resilient", "resilient/plain");
  std::printf("  %-10s %14.4f %14.4f %12.4f   (protocol_ratio)\n", "write", ratio(plain_w, 256.0 / 268),
              ratio(res_w, 256.0 / 268), plain_w / res_w);
  std::printf("  %-10s %14.4f %14.4f %12.4f   (protocol_ratio)\n", "read", ratio(plain_r, 254.0 / 266),
              ratio(res_r, 254.0 / 266), plain_r / res_r);
  std::printf("  all transfers exact: %s\n\n", ok ? "yes" : "NO");
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void PrintRate(double rate, const char* what, bool read, const Summary& s, const Summary& clean, const Options& o) {
  const double mean = s.completed ? s.seconds / s.completed : 0;
  const double clean_mean = clean.completed ? clean.seconds / clean.completed : 0;
  std::string failures;
  for (const auto& [number, count] : s.failures) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%dx 0x%08X", failures.empty() ? "" : ", ", count, static_cast<uint32_t>(number));
    failures += buf;
  }
  // A run that failed counts as nothing delivered in the median.
  std::vector<double> shares = s.shares;
  shares.resize(static_cast<size_t>(s.completed + s.silent + s.failed), 0.0);
  const double line = Median(shares);
  const double bound = read ? DirectionBound(rate, o.baud, true).share : VerifiedWriteBound(rate, o.baud);
  std::printf("  %-7g %-13s %3d/%-3d %6d %6d %9.2f %8.3f %7.3f %7.3f %7.3f %8.2f %8lld %8lld %6d  %s\n", rate, what,
              s.completed, o.seeds, s.silent, s.failed, mean, mean > 0 ? clean_mean / mean : 0.0, line, bound,
              line / bound, s.failed ? s.failed_seconds / s.failed : 0.0, static_cast<long long>(s.resends),
              static_cast<long long>(s.resumptions), s.smallest, failures.c_str());
  if (s.causes.empty()) return;
  std::string causes;
  for (const auto& [number, count] : s.causes) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%dx 0x%08X", causes.empty() ? "" : ", ", count, static_cast<uint32_t>(number));
    causes += buf;
  }
  std::printf("  %-7s %-13s resynchronised after: %s\n", "", "", causes.c_str());
}

}  // namespace
}  // namespace brevlink::bench

namespace brevlink::bench {
namespace {

// Late block copies of the object model, one device per seed, seeds run
// one after another on four threads.
void BlockCopies(const Options& o) {
  std::printf("Late block copies (CopyTBToZRPData, %zu bytes, late acknowledgements) at %u baud, %d seeds a rate\n",
              o.bytes, o.baud, o.block_copies);
  std::printf("  %-7s %7s %7s %7s %12s\n", "rate", "exact", "silent", "failed", "written twice");
  for (const double rate : o.rates) {
    std::vector<int> outcome(static_cast<size_t>(o.block_copies), 0);  // 0 exact, 1 silent, 2 failed
    std::vector<int> twice(static_cast<size_t>(o.block_copies), 0);
    std::vector<std::thread> threads;
    constexpr int kThreads = 4;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int s = t; s < o.block_copies; s += kThreads) {
          sim::SimulatorOptions so = Line(o.baud, rate, static_cast<uint64_t>(s + 1));
          so.record = true;  // for the frames received
          SimDevice device(static_cast<int16_t>(kFirstPort + s), so);
          Host host(device, true, false);
          if (!host.opened()) {
            outcome[static_cast<size_t>(s)] = 2;
            continue;
          }
          host.p().LateAnswerAllowed(true);
          const std::vector<uint8_t> data = TestData(o.bytes, static_cast<uint32_t>(s + 1));
          const TB tb(data);
          const size_t frames_before = device.sim().ReceivedFrames().size();
          const int32_t status = host.p().Extend->CopyTBToZRPData(kLocation, 0, tb, 0xFFFF, false, 1);
          const bool exact = device.sim().Peek(kLocation, 0, data.size()) == data;
          outcome[static_cast<size_t>(s)] = status != 0 ? 2 : (exact ? 0 : 1);
          const size_t chunks = (data.size() + 255) / 256;
          twice[static_cast<size_t>(s)] = device.sim().ReceivedFrames().size() - frames_before >= 2 * chunks;
        }
      });
    }
    for (auto& t : threads) t.join();
    int n[3] = {0, 0, 0}, again = 0;
    for (size_t i = 0; i < outcome.size(); ++i) {
      ++n[outcome[i]];
      again += twice[i];
    }
    std::printf("  %-7g %7d %7d %7d %12d\n", rate, n[0], n[1], n[2], again);
  }
}

}  // namespace
}  // namespace brevlink::bench

int main(int argc, char** argv) {
  using namespace brevlink;
  using namespace brevlink::bench;
  const Options o = Parse(argc, argv);
  if (o.block_copies > 0) {
    BlockCopies(o);
    return 0;
  }
  if (const char* log = std::getenv("FAULT_BENCH_LOG")) {
    // One seed's resynchronisations, for a look at what a failure costs
    // (FAULT_BENCH_LOG=N: seed N, the first being 1; FAULT_BENCH_TRACE=1
    // as well: every port call, in us, on stderr).
    const int seed = std::max(1, std::atoi(log));
    SimDevice device(kFirstPort, Line(o.baud, o.rates.front(), seed));
    const SeedRun run = RunSeed(device, TestData(o.bytes, seed), std::getenv("FAULT_BENCH_TRACE") != nullptr);
    for (const auto* d : {&run.write, &run.read}) {
      std::printf("%s %.2f s, %d frames re-sent, %d chunks written again by the verify\n",
                  d == &run.write ? "write+verify" : "read", d->seconds, d->r.resends, d->r.mended_chunks);
      for (const Resync& x : d->r.log)
        std::printf("  %6lld ms  offset %6lld  0x%08X  device errors %d\n", static_cast<long long>(x.at_ms),
                    static_cast<long long>(x.offset), static_cast<uint32_t>(x.failure), x.device_errors);
    }
    return 0;
  }
  CleanComparison(o);

  std::printf(
      "Spoilt bytes (one bit flipped) at a rate each way; %d seeds x %zu bytes at %u baud, each seed on its own\n"
      "thread and device; write = resilient write with verify; ratio = clean mean seconds / mean seconds of\n"
      "the completed runs (clean line, same process, same seeds); line = median goodput of the seeds as a share\n"
      "of the line (rate/10 bytes/s; a failed run counts 0); bound = what the wire format allows at that rate\n"
      "(best frame size, a failed frame costing itself and one acknowledgement); of bound = line / bound;\n"
      "fail s = mean seconds until a failed run gave up; frame = smallest data part used; re-sent and resumed\n"
      "summed over the seeds\n",
      o.seeds, o.bytes, o.baud);
  std::printf("  %-7s %-13s %7s %6s %6s %9s %8s %7s %7s %7s %8s %8s %8s %6s  %s\n", "rate", "transfer", "exact",
              "silent", "failed", "mean s", "ratio", "line", "bound", "of bnd", "fail s", "re-sent", "resumed", "frame",
              "failures");
  const auto clean = RunRate(o, 0);
  const Summary clean_w = Summarise(clean, &SeedRun::write, o), clean_r = Summarise(clean, &SeedRun::read, o);
  PrintRate(0, "write+verify", false, clean_w, clean_w, o);
  PrintRate(0, "read", true, clean_r, clean_r, o);
  std::fflush(stdout);
  for (double rate : o.rates) {
    const auto runs = RunRate(o, rate);
    PrintRate(rate, "write+verify", false, Summarise(runs, &SeedRun::write, o), clean_w, o);
    PrintRate(rate, "read", true, Summarise(runs, &SeedRun::read, o), clean_r, o);
    std::fflush(stdout);
  }
  return 0;
}
