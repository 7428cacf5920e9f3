// demo: 64 KiB of random bytes to a simulated device and back, verified,
// with the throughput of each direction against the line's limit.
#include <chrono>
#include <cstdio>
#include <random>

#include "cli/commands/commands.h"
#include "cli/commands/transfers.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "cli/status_output.h"
#include "cli/usage_error.h"

namespace brevlink::cli {

namespace {

constexpr uint8_t kDemoLocation = 1;
constexpr int32_t kDemoBytes = 65536;

struct Throughput {
  double seconds;
  double bytes_per_second;
  double share;  // of the line's limit, rate / 10 bytes per second
};

// Turns a duration into rates. For example, 65536 bytes in 8 s at 115200 baud are 8192 bytes/s
// against a limit of 11520, a share of about 0.71. A duration of zero gives a rate and share of 0
// instead of a division by zero.
Throughput Measure(std::chrono::steady_clock::duration d, int64_t bytes, int64_t baud) {
  Throughput t{};
  t.seconds = std::chrono::duration<double>(d).count();
  t.bytes_per_second = t.seconds > 0 ? static_cast<double>(bytes) / t.seconds : 0;
  t.share = t.bytes_per_second / (static_cast<double>(baud) / 10.0);
  return t;
}

// The byte count printed is kDemoBytes itself, so this suits measurements of a full demo transfer
// and no other size.
std::string Describe(const char* what, const Throughput& t, int64_t baud) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-6s %d bytes in %.2f s: %.0f bytes/s, %.1f%% of the line's %lld bytes/s", what,
                kDemoBytes, t.seconds, t.bytes_per_second, t.share * 100.0, static_cast<long long>(baud / 10));
  return buf;
}

// The share stays a fraction here, 0.71 for example, while the text line shows it as 71.1%.
Json ToJson(const Throughput& t) {
  Json j = Json::MakeObject();
  j.Set("seconds", t.seconds);
  j.Set("bytes_per_second", t.bytes_per_second);
  j.Set("share_of_line", t.share);
  return j;
}

}  // namespace

void RunDemo(const CommandLine& line, Output& out) {
  // The command line is const, so the simulator is switched on in a copy, which is what the
  // session gets.
  GlobalOptions options = line.global;
  if (options.port || options.device) throw UsageError("the demo runs on its own simulator: drop --port and --device");
  options.sim = true;
  const int64_t baud = options.baud;

  std::vector<uint8_t> bytes(kDemoBytes);
  // Seeded afresh, so the pattern differs from run to run and bytes left from an earlier one would
  // not pass for a good transfer.
  std::mt19937 rng(std::random_device{}());
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const TB data(bytes);

  Session s(options);
  out.Line("Simulated device on " + s.device_path() + " at " + std::to_string(baud) + " baud");
  out.Line("Writing " + std::to_string(kDemoBytes) + " random bytes to location " + std::to_string(kDemoLocation) +
           " from address 0, then reading them back.");
  out.Set("device", s.device_path());
  out.Set("baud", baud);
  out.Set("bytes", int64_t{kDemoBytes});

  // A steady clock is not moved by changes to the system time. Making the data and opening the
  // session happen before this point, so neither counts against the throughput.
  const auto t0 = std::chrono::steady_clock::now();
  s.Check(WriteBlock(s, kDemoLocation, 0, data, 0xFFFF));
  const auto t1 = std::chrono::steady_clock::now();
  TB back;
  s.Check(ReadBlock(s, kDemoLocation, 0, kDemoBytes, back));
  const auto t2 = std::chrono::steady_clock::now();

  const Throughput w = Measure(t1 - t0, kDemoBytes, baud);
  const Throughput r = Measure(t2 - t1, kDemoBytes, baud);
  out.Set("write", ToJson(w));
  out.Set("read", ToJson(r));
  out.Line(Describe("write", w, baud));
  out.Line(Describe("read", r, baud));

  // A negative result means no difference. The outcome goes into the output before the throw, so a
  // failed comparison still reports both throughputs and the place of the first difference.
  const int64_t at = FirstDifference(bytes, back.bytes());
  out.Set("identical", at < 0);
  if (at >= 0) {
    out.Set("first_difference", at);
    throw VerifyMismatch("the bytes read back differ, first at address " + std::to_string(at));
  }
  out.Line("Verified: the " + std::to_string(kDemoBytes) + " bytes came back identical.");

  // Read after both timings are taken, so it does not lower the measured rates.
  s.Check(s.p().ReadAutoError());
  AddStatusReport(*s.p().AE(), out);
  s.Close();
}

}  // namespace brevlink::cli
