/*
 * Compares transfers at one line rate over a local pseudo-terminal with the same transfers through
 * ser2net, then one upload with 32 running together, and sets the ratios against fixed goals. Each
 * measurement creates its simulated devices, starts the server if the link needs one, and only
 * then opens the host side, because the port number is tied to the server's URL through an
 * environment variable. Results travel as Figure records, and the target section reads its numbers
 * back from their stored text. The boolean result reports whether transfers succeeded; a missed
 * goal is only printed.
 */
#include "bench/network_bench.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_rig.h"
#include "sim/ser2net_server.h"

namespace brevlink::bench {

namespace {

using sim::Ser2NetServer;

constexpr uint32_t kRate = 115200;
// With the seven single-device measurements before it, a first call of NetworkRuns takes port
// numbers 400 to 438.
constexpr int kDevicesAtOnce = 32;
// Port numbers of these runs, apart from the other runs' ones.
int16_t next_port = 400;

enum class Link { Local, Rfc2217, Raw };

const char* Name(Link l) { return l == Link::Local ? "local pty" : l == Link::Rfc2217 ? "rfc2217" : "raw tcp"; }

// ser2net in front of `devices`, their port numbers mapped to its URLs;
// null for the local link (the numbers stay on the pseudo-terminals).
std::unique_ptr<Ser2NetServer> Serve(Link link, const std::vector<std::unique_ptr<SimDevice>>& devices) {
  if (link == Link::Local) return nullptr;
  std::vector<std::string> paths;
  for (const auto& d : devices) paths.push_back(d->sim().slave_path());
  auto server = std::make_unique<Ser2NetServer>(
      paths, link == Link::Rfc2217 ? Ser2NetServer::Accepter::Rfc2217 : Ser2NetServer::Accepter::Raw);
  // Must run before a host opens these ports. The variables stay set after the server is gone, so
  // a number must not be used again for a local run; next_port only counts up.
  for (size_t i = 0; i < devices.size(); ++i)
    ::setenv(("BREVLINK_COM" + std::to_string(devices[i]->port())).c_str(), server->url(i).c_str(), 1);
  return server;
}

void Print(const Options& o, const std::string& title, const std::vector<Figure>& figures,
           const std::vector<std::pair<std::string, std::string>>& columns) {
  if (o.table) PrintTable(title, figures, columns);
  if (o.json) {
    if (o.table) std::printf("\n");
    for (const auto& f : figures) std::printf("%s\n", f.Json().c_str());
  }
  std::fflush(stdout);
}

double KiB(size_t bytes) { return static_cast<double>(bytes) / 1024.0; }

// One device per link and direction, in turn: local, RFC 2217, raw.
std::vector<Figure> SideBySide(const Options& o, bool& all_ok) {
  std::vector<Figure> figures;
  const std::vector<uint8_t> data = TestData(o.bytes, 21);
  for (int dir = 0; dir < 2; ++dir) {
    const bool upload = dir == 0;
    // Baselines for this direction, filled by the local pass. Local therefore has to stay first in
    // the list below, or the other links would have nothing to divide by.
    double local_bps = 0, local_cpu = 0;
    for (Link link : {Link::Local, Link::Rfc2217, Link::Raw}) {
      std::vector<std::unique_ptr<SimDevice>> devices;
      devices.push_back(std::make_unique<SimDevice>(next_port++, kRate));
      // Declared between the devices and the host on purpose: the server needs the devices' pty
      // paths, and destruction in reverse order closes the host first, then the server, then the
      // devices.
      const auto server = Serve(link, devices);
      Host host(*devices[0], true, o.trace);
      Figure f;
      f.Text("bench", "network")
          .Text("link", Name(link))
          .Text("direction", upload ? "upload" : "download")
          .Int("baud", kRate)
          .Int("bytes", static_cast<int64_t>(data.size()));
      TransferResult r;
      if (host.opened()) r = upload ? Upload(host, *devices[0], data) : Download(host, *devices[0], data);
      const double bps = r.seconds > 0 ? static_cast<double>(data.size()) / r.seconds : 0;
      const double cpu = r.cpu_ms / KiB(data.size());
      if (link == Link::Local) {
        local_bps = bps;
        local_cpu = cpu;
      }
      // A ratio without a usable baseline becomes NaN (0.0 / 0.0), not zero, so it can't be
      // mistaken for a measurement.
      f.Real("seconds", r.seconds, 3)
          .Real("bytes_per_s", bps, 0)
          .Real("vs_local", local_bps > 0 ? bps / local_bps : 0.0 / 0.0, 4)
          .Real("cpu_ms_per_kib", cpu, 3)
          .Real("cpu_vs_local", local_cpu > 0 ? cpu / local_cpu : 0.0 / 0.0, 2)
          .Bool("ok", host.opened() && r.ok);
      all_ok = all_ok && host.opened() && r.ok;
      figures.push_back(f);
    }
  }
  return figures;
}

// `n` devices at once through one ser2net with a connection each, each on
// its own thread, uploading with late checking.
Figure AtOnce(const Options& o, int n, double one_bps, bool& all_ok) {
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int i = 0; i < n; ++i) devices.push_back(std::make_unique<SimDevice>(next_port++, kRate));
  const auto server = Serve(Link::Rfc2217, devices);
  const UploadsAtOnce u = UploadAtOnce(devices, o.scale_bytes, 300, o.trace);
  const auto& results = u.results;
  const auto& opened = u.opened;

  double start = 0, end = 0, cpu = 0;
  bool ok = true;
  // The time runs from the earliest start to the latest end: uploads over 1.0 to 7.0 s and 1.2 to
  // 7.3 s count as 6.3 s. The first result seeds the minimum, since the initial 0 would otherwise
  // win. CPU time is summed and later divided by the bytes of all devices.
  for (size_t i = 0; i < results.size(); ++i) {
    ok = ok && opened[i] && results[i].ok;
    start = i == 0 ? results[i].start : std::min(start, results[i].start);
    end = std::max(end, results[i].end);
    cpu += results[i].cpu_ms;
  }
  all_ok = all_ok && ok;
  const size_t bytes = o.scale_bytes * static_cast<size_t>(n);
  const double bps = end > start ? static_cast<double>(bytes) / (end - start) : 0;
  Figure f;
  f.Text("bench", "network_scale").Int("devices", n).Int("baud", kRate).Int("bytes", static_cast<int64_t>(bytes));
  // The one-device call passes 0 as its reference and reports 1.0. For more devices, 340000
  // bytes/s against 11000 gives 30.9, and a missing reference gives NaN.
  f.Real("seconds", end - start, 3)
      .Real("bytes_per_s", bps, 0)
      .Real("speedup", one_bps > 0 ? bps / one_bps : (n == 1 ? 1.0 : 0.0 / 0.0), 2)
      .Real("cpu_ms_per_kib", cpu / KiB(bytes), 3)
      .Bool("ok", ok);
  return f;
}

// An absent or null value becomes NaN here, because std::stod would throw std::invalid_argument,
// which the runtime_error handler in NetworkRuns does not catch.
double Value(const Figure& f, const std::string& key) {
  const std::string v = f.Get(key);
  return v.empty() || v == "null" ? 0.0 / 0.0 : std::stod(v);
}

// A text value as printed, without its quotes.
std::string Plain(const std::string& json) {
  return json.size() >= 2 && json.front() == '"' ? json.substr(1, json.size() - 2) : json;
}

}  // namespace

// A machine without ser2net counts as success, so the skip does not fail the whole bench.
bool NetworkRuns(const Options& o) {
  if (!Ser2NetServer::Available()) {
    std::printf("\nNetwork runs skipped: %s is not installed (scripts/install-deps.sh installs it)\n",
                Ser2NetServer::kProgram);
    return true;
  }
  bool all_ok = true;
  std::vector<Figure> side, scale;
  try {
    side = SideBySide(o, all_ok);
    scale.push_back(AtOnce(o, 1, 0, all_ok));
    // Needs the one-device figure already stored in scale[0]; the last target below relies on this
    // one being scale[1].
    scale.push_back(AtOnce(o, kDevicesAtOnce, Value(scale[0], "bytes_per_s"), all_ok));
  } catch (const std::runtime_error& e) {
    // Tables are printed only after all measurements, so an exception here drops the figures
    // already gathered.
    std::printf("\nNetwork runs failed: %s\n", e.what());
    return false;
  }
  Print(o,
        "Through ser2net on 127.0.0.1 at 115200, late checking (vs local: bytes/s, and host cpu per KiB, over the "
        "local pty's)",
        side,
        {{"link", "link"},
         {"direction", "direction"},
         {"bytes", "bytes"},
         {"seconds", "seconds"},
         {"bytes_per_s", "bytes/s"},
         {"vs_local", "vs local"},
         {"cpu_ms_per_kib", "cpu ms/KiB"},
         {"cpu_vs_local", "cpu vs local"},
         {"ok", "ok"}});
  Print(o, "Devices at once, each through its own ser2net (RFC 2217) connection; upload, late checking", scale,
        {{"devices", "devices"},
         {"bytes", "bytes in all"},
         {"seconds", "seconds"},
         {"bytes_per_s", "bytes/s in all"},
         {"speedup", "x one"},
         {"cpu_ms_per_kib", "host cpu ms/KiB"},
         {"ok", "ok"}});

  std::vector<Figure> targets;
  auto add = [&](const std::string& name, double measured, const std::string& goal, bool met) {
    Figure f;
    f.Text("bench", "target").Text("target", name).Real("measured", measured, 4).Text("goal", goal).Bool("met", met);
    targets.push_back(f);
  };
  for (const auto& f : side) {
    if (Plain(f.Get("link")) == Name(Link::Local)) continue;
    const std::string what = Plain(f.Get("link")) + " " + Plain(f.Get("direction"));
    const double r = Value(f, "vs_local");
    // NaN compares false with everything, so a ratio that could not be computed shows as a goal
    // not met.
    add(what + " over local pty", r, ">= 0.98", r >= 0.98);
    if (Plain(f.Get("direction")) == "download") {
      const double c = Value(f, "cpu_vs_local");
      add(what + ": host cpu per KiB over local pty's", c, "<= 2", c <= 2.0);
    }
  }
  const double x = Value(scale[1], "speedup");
  // The 32 in the label and the goal of 30 are written out, so they must be changed together with
  // kDevicesAtOnce.
  add("32 devices through ser2net: aggregate over one", x, ">= 30", x >= 30.0);
  Print(o, "Network targets", targets,
        {{"target", "target"}, {"measured", "measured"}, {"goal", "goal"}, {"met", "met"}});
  return all_ok;
}

}  // namespace brevlink::bench
