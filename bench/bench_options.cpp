/*
 * Turns the command line into an Options whose fields already hold the defaults, so an argument
 * changes only what it names. ParseOptions walks argv once from left to right; lists go through
 * Split and numbers through Number, which checks the upper limit while the caller checks the lower
 * one. Values are written straight into the Options, so a later argument wins over an earlier one,
 * and a failed parse leaves the changes made up to that point.
 */
#include "bench/bench_options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace brevlink::bench {

namespace {

constexpr const char* kUsage =
    "usage: brevlink-bench [options]\n"
    "  --runs LIST      any of upload,download,latency,scale,network (default: all)\n"
    "  --rates LIST     line rates of the transfer and latency runs (default 115200,921600)\n"
    "  --late LIST      on,off: late checking of the transfer runs (default on,off)\n"
    "  --bytes N        bytes per transfer (default 65536)\n"
    "  --repeats N      commands per kind in the latency run (default 50)\n"
    "  --devices LIST   device counts of the scale run, 1 to 64 (default 1,16,32,64)\n"
    "  --scale-rates L  line rates of the scale run (default 115200,921600)\n"
    "  --scale-bytes N  bytes per device in the scale run (default 65536)\n"
    "  --quick          a short run: 16 KiB transfers, 10 repeats, scale at 921600 with 1 and 16 devices\n"
    "  --json           JSON lines only (no table)\n"
    "  --table          table only (no JSON lines)\n"
    "  --trace          every port call with its time in microseconds, on stderr\n"
    "The scale run uses the CPUs the process may run on: under taskset -c 0,1, two.\n"
    "At each rate of the transfers and each device count of the scale run, a bare pty\n"
    "link with no protocol code (the floor) runs first, for the host CPU it costs.\n";

// Empty items are dropped: "1,,16," gives "1" and "16", and an empty string gives an empty list.
// Spaces stay part of their item.
std::vector<std::string> Split(std::string_view s) {
  std::vector<std::string> out;
  std::stringstream ss{std::string(s)};
  for (std::string item; std::getline(ss, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// The text must be consumed to its end, so "12k" is refused at the k. v is written even when the
// result is false; use it only after a true return.
bool Number(std::string_view s, unsigned long long max, unsigned long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  const std::string text(s);
  v = std::strtoull(text.c_str(), &end, 10);
  // On overflow strtoull returns its largest value, which is above each max passed here. It also
  // accepts a minus sign and wraps the number around, hence the look at the first character.
  return *end == '\0' && v <= max && text[0] != '-';
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& o, int& exit_code) {
  // Returns false so that a branch can report and leave in one statement.
  auto bad = [&](const std::string& what) {
    std::fprintf(stderr, "brevlink-bench: %s\n%s", what.c_str(), kUsage);
    exit_code = 2;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next element and moves i past it, so the loop does not read the value as an
    // option. It gives null when the option comes last, and takes whatever follows, even another
    // option.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    unsigned long long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      exit_code = 0;
      return false;
    } else if (arg == "--quick") {
      // Order matters: "--quick --bytes 100" transfers 100 bytes, "--bytes 100 --quick" transfers
      // 16384. The rates of the transfer runs are left alone.
      o.bytes = 16 * 1024;
      o.repeats = 10;
      o.devices = {1, 16};
      o.scale_rates = {921600};
      o.scale_bytes = 16 * 1024;
    } else if (arg == "--json") {
      // Both flags are set here and under --table, so the last of the two options counts and one
      // form of output stays on.
      o.table = false;
      o.json = true;
    } else if (arg == "--table") {
      o.table = true;
      o.json = false;
    } else if (arg == "--trace") {
      o.trace = true;
    } else if (arg == "--runs") {
      const char* v = value();
      if (!v) return bad("--runs needs a list");
      // Naming runs replaces the default set instead of adding to it.
      o.upload = o.download = o.latency = o.scale = o.network = false;
      for (const auto& r : Split(v)) {
        if (r == "upload")
          o.upload = true;
        else if (r == "download")
          o.download = true;
        else if (r == "latency")
          o.latency = true;
        else if (r == "scale")
          o.scale = true;
        else if (r == "network")
          o.network = true;
        else
          return bad("unknown run " + r);
      }
    } else if (arg == "--rates" || arg == "--scale-rates" || arg == "--scale-rate") {
      const char* v = value();
      if (!v) return bad(std::string(arg) + " needs a list");
      auto& rates = arg == "--rates" ? o.rates : o.scale_rates;
      rates.clear();
      for (const auto& r : Split(v)) {
        // n is compared only after Number has accepted the text: 299 is refused, 300 is taken.
        if (!Number(r, 4'000'000, n) || n < 300) return bad("bad rate " + r);
        rates.push_back(static_cast<uint32_t>(n));
      }
    } else if (arg == "--late") {
      const char* v = value();
      if (!v) return bad("--late needs a list");
      // The given order and repeats are kept: "off,on,off" makes three entries.
      o.late.clear();
      for (const auto& r : Split(v)) {
        if (r == "on")
          o.late.push_back(true);
        else if (r == "off")
          o.late.push_back(false);
        else
          return bad("bad --late value " + r);
      }
    } else if (arg == "--bytes" || arg == "--scale-bytes") {
      const char* v = value();
      // 65536 bytes from address 0 end at 65535, the highest address that Upload passes to the
      // protocol.
      if (!v || !Number(v, 65536, n) || n == 0) return bad(std::string(arg) + " needs 1..65536");
      (arg == "--bytes" ? o.bytes : o.scale_bytes) = static_cast<size_t>(n);
    } else if (arg == "--repeats") {
      const char* v = value();
      if (!v || !Number(v, 100000, n) || n == 0) return bad("--repeats needs a positive count");
      o.repeats = static_cast<int>(n);
    } else if (arg == "--devices") {
      const char* v = value();
      if (!v) return bad("--devices needs a list");
      o.devices.clear();
      for (const auto& r : Split(v)) {
        if (!Number(r, 64, n) || n == 0) return bad("bad device count " + r);
        o.devices.push_back(static_cast<int>(n));
      }
    } else {
      return bad("unknown argument " + std::string(arg));
    }
  }
  // exit_code is left untouched on success.
  return true;
}

}  // namespace brevlink::bench
