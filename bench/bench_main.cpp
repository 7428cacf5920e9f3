// brevlink-bench: the component against the simulated device over
// pseudo-terminals, paced at the line rate. Measures bulk transfers against
// the line's limit, the host CPU they cost, the latency of single commands
// against their own line time, and many devices at once. Beside the host
// CPU figures, the same calls on a bare pseudo-terminal link with no protocol
// code (bench/pty_floor.h): what any host costs on this machine.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/bench_rig.h"
#include "bench/network_bench.h"
#include "bench/pty_floor.h"
#include "protocol/protocole.h"

namespace brevlink::bench {

namespace {

// Data bytes a frame carries per frame byte, for the direction's data frames:
// 256 data bytes in a 268-byte write, 254 in a 266-byte read answer.
constexpr double kUploadShare = 256.0 / 268.0;
constexpr double kDownloadShare = 254.0 / 266.0;

int16_t next_port = 40;

struct Section {
  std::string title;
  std::vector<std::pair<std::string, std::string>> columns;
  std::vector<Figure> figures;
};

void Print(const Options& o, const Section& s) {
  if (o.table) PrintTable(s.title, s.figures, s.columns);
  if (o.json) {
    if (o.table) std::printf("\n");
    for (const auto& f : s.figures) std::printf("%s\n", f.Json().c_str());
  }
  std::fflush(stdout);
}

void Throughput(Figure& f, double bytes, double seconds, double cpu_ms, uint32_t rate, double share, int links) {
  const double bps = seconds > 0 ? bytes / seconds : 0;
  const double line = static_cast<double>(rate) / 10.0 * links;
  f.Real("seconds", seconds, 3)
      .Real("bytes_per_s", bps, 0)
      .Real("line_ratio", bps / line, 3)
      .Real("protocol_ratio", bps / (line * share), 3)
      .Real("cpu_ms_per_kib", cpu_ms / (bytes / 1024.0), 3)
      .Real("cpu_pct", seconds > 0 ? cpu_ms / 10.0 / seconds : 0, 2);
}

// What the host thread asked of the kernel, per frame the device took: all
// of it, the reads that found nothing, and the waits (polls and sleeps).
// kernel_rw_per_chunk is the kernel's own count of read and write calls
// (/proc/thread-self/io), a check on the control's counters.
void Calls(Figure& f, const CallCounts& c) {
  const SerialCalls& s = c.serial;
  f.Real("syscalls_per_chunk", c.PerFrame(c.Syscalls()), 2)
      .Real("empty_reads_per_chunk", c.PerFrame(s.empty_reads), 2)
      .Real("waits_per_chunk", c.PerFrame(s.polls + s.naps + c.sleeps), 2)
      .Real("kernel_rw_per_chunk", c.kernel_rw == -1ULL ? 0.0 / 0.0 : c.PerFrame(c.kernel_rw), 2);
}

// The host thread's CPU per frame the device took, in microseconds.
double CpuUsPerChunk(double cpu_ms, size_t frames) {
  return frames == 0 ? 0.0 / 0.0 : cpu_ms * 1000.0 / static_cast<double>(frames);
}

// Frames of a late-checked upload of `bytes`: 256 data bytes each.
size_t Chunks(size_t bytes) { return (bytes + 255) / 256; }

CallCounts FloorCalls(const FloorResult& r) {
  CallCounts c;
  c.frames = r.chunks;
  c.serial.reads = r.reads;
  c.serial.empty_reads = r.empty_reads;
  c.serial.writes = r.writes;
  c.serial.polls = r.polls;
  return c;  // kernel_rw unknown: the floor counts its own calls exactly
}

// The bare link's figures, shaped like a late-checked upload's of as many
// chunks; `partner_ms` is what its partner threads took.
void FloorFigures(Figure& f, double seconds, double cpu_ms, double partner_ms, uint32_t rate, int links,
                  const CallCounts& calls) {
  const double bytes = static_cast<double>(calls.frames) * 256.0;
  Throughput(f, bytes, seconds, cpu_ms, rate, kUploadShare, links);
  f.Real("cpu_us_per_chunk", CpuUsPerChunk(cpu_ms, calls.frames), 1)
      .Real("sim_cpu_pct", seconds > 0 ? partner_ms / 10.0 / seconds : 0, 2);
  Calls(f, calls);
}

Figure FloorRun(const Options& o, uint32_t rate) {
  const FloorResult r = BareLink(rate, Chunks(o.bytes));
  Figure f;
  f.Text("bench", "floor").Int("baud", rate).Bool("late", true).Int("bytes", static_cast<int64_t>(r.chunks * 256));
  FloorFigures(f, r.seconds, r.cpu_ms, r.process_cpu_ms - r.cpu_ms, rate, 1, FloorCalls(r));
  f.Bool("ok", r.ok);
  return f;
}

double Value(const Figure& f, const std::string& key) {
  const std::string v = f.Get(key);
  return v.empty() || v == "null" ? 0.0 / 0.0 : std::stod(v);
}

void Add(CallCounts& sum, const CallCounts& c) {
  sum.frames += c.frames;
  sum.serial.reads += c.serial.reads;
  sum.serial.empty_reads += c.serial.empty_reads;
  sum.serial.writes += c.serial.writes;
  sum.serial.polls += c.serial.polls;
  sum.serial.naps += c.serial.naps;
  sum.serial.ioctls += c.serial.ioctls;
  sum.sleeps += c.sleeps;
  sum.kernel_rw = sum.kernel_rw == -1ULL || c.kernel_rw == -1ULL ? -1ULL : sum.kernel_rw + c.kernel_rw;
}

const std::vector<std::pair<std::string, std::string>> kTransferColumns = {{"bench", "run"},
                                                                           {"baud", "baud"},
                                                                           {"late", "late"},
                                                                           {"bytes", "bytes"},
                                                                           {"seconds", "seconds"},
                                                                           {"bytes_per_s", "bytes/s"},
                                                                           {"line_ratio", "line"},
                                                                           {"protocol_ratio", "protocol"},
                                                                           {"cpu_ms_per_kib", "cpu ms/KiB"},
                                                                           {"cpu_pct", "cpu %"},
                                                                           {"cpu_us_per_chunk", "cpu us/chunk"},
                                                                           {"host_over_floor_us", "over floor us"},
                                                                           {"sim_cpu_pct", "sim cpu %"},
                                                                           {"syscalls_per_chunk", "syscalls/chunk"},
                                                                           {"empty_reads_per_chunk", "empty reads"},
                                                                           {"waits_per_chunk", "waits"},
                                                                           {"ok", "ok"}};

std::vector<Figure> TransferRuns(const Options& o) {
  Section s{
      "Transfers (one device; line = rate/10 bytes/s; protocol = the direction's data share of that;\n"
      "floor = the same calls on a bare pty link with no protocol code, against a bare paced partner)",
      kTransferColumns,
      {}};
  const std::vector<uint8_t> data = TestData(o.bytes, 7);
  for (uint32_t rate : o.rates) {
    // First at each rate, so that the library's rows after it see the same load.
    s.figures.push_back(FloorRun(o, rate));
    const double floor_us = Value(s.figures.back(), "cpu_us_per_chunk");
    for (bool late : o.late) {
      for (int dir = 0; dir < 2; ++dir) {
        const bool upload = dir == 0;
        if ((upload && !o.upload) || (!upload && !o.download)) continue;
        SimDevice device(next_port++, rate);
        Host host(device, late, o.trace);
        Figure f;
        f.Text("bench", upload ? "upload" : "download")
            .Int("baud", rate)
            .Bool("late", late)
            .Int("bytes", static_cast<int64_t>(data.size()));
        if (!host.opened()) {
          f.Bool("ok", false);
          s.figures.push_back(f);
          continue;
        }
        const TransferResult r = upload ? Upload(host, device, data) : Download(host, device, data);
        Throughput(f, static_cast<double>(data.size()), r.seconds, r.cpu_ms, rate,
                   upload ? kUploadShare : kDownloadShare, 1);
        const double us = CpuUsPerChunk(r.cpu_ms, r.calls.frames);
        f.Real("cpu_us_per_chunk", us, 1).Real("host_over_floor_us", us - floor_us, 1);
        // Everything but the host thread: the simulator (one device alive).
        f.Real("sim_cpu_pct", r.seconds > 0 ? (r.process_cpu_ms - r.cpu_ms) / 10.0 / r.seconds : 0, 2);
        Calls(f, r.calls);
        f.Bool("ok", r.ok);
        if (!r.ok) f.Int("status", r.status).Int("last_report", host.last_report());
        s.figures.push_back(f);
      }
    }
  }
  Print(o, s);
  return s.figures;
}

struct Command {
  const char* name;
  std::function<int32_t(Protocole&)> run;
};

std::vector<Figure> LatencyRuns(const Options& o) {
  Section s{"Single commands (acknowledged or answered at once; line = request + answer bytes on the line)",
            {{"command", "command"},
             {"baud", "baud"},
             {"bytes", "bytes on line"},
             {"line_ms", "line ms"},
             {"median_ms", "median ms"},
             {"p90_ms", "p90 ms"},
             {"max_ms", "max ms"},
             {"over_ms", "median - line"},
             {"cpu_ms", "cpu ms"},
             {"within", "within line + 2 ms"},
             {"ok", "ok"}},
            {}};
  const TB sixteen(TestData(16, 3));
  const std::vector<Command> commands = {
      {"WWrite16_ack",
       [&](Protocole& p) {
         TB data = sixteen;
         return p.WWrite(0, 0, 0, 1, kLocation, 0x100, 1, data);
       }},
      {"Read4",
       [](Protocole& p) {
         TB tb;
         return p.Read(tb, 0, 0, 0, 0, kLocation, 0x100, 1, 4, 1);
       }},
      {"ReadAutoError", [](Protocole& p) { return p.ReadAutoError(); }},
      {"GetInfo",
       [](Protocole& p) {
         TB tb;
         return p.GetInfo(tb, 0);
       }},
  };
  for (uint32_t rate : o.rates) {
    SimDevice device(next_port++, rate);
    Host host(device, false, o.trace);
    for (const auto& c : commands) {
      Figure f;
      f.Text("bench", "latency").Text("command", c.name).Int("baud", rate);
      if (!host.opened()) {
        s.figures.push_back(f.Bool("ok", false));
        continue;
      }
      // The bytes one command puts on the line, from what the device saw.
      const size_t rx0 = device.sim().Received().size();
      const size_t tx0 = device.sim().SentAnswers().size();
      bool ok = c.run(host.p()) == 0;
      size_t wire_bytes = 0;
      const auto rx = device.sim().Received();
      const auto tx = device.sim().SentAnswers();
      for (size_t i = rx0; i < rx.size(); ++i) wire_bytes += rx[i].bytes.size();
      for (size_t i = tx0; i < tx.size(); ++i) wire_bytes += tx[i].size();

      std::vector<double> ms;
      const double cpu0 = ThreadCpuMs();
      for (int i = 0; i < o.repeats; ++i) {
        const double t0 = NowSeconds();
        ok = (c.run(host.p()) == 0) && ok;
        ms.push_back((NowSeconds() - t0) * 1e3);
      }
      const double cpu_ms = (ThreadCpuMs() - cpu0) / o.repeats;
      std::sort(ms.begin(), ms.end());
      const double line_ms = static_cast<double>(wire_bytes) * 10.0 / rate * 1e3;
      const double median = ms[ms.size() / 2];
      f.Int("bytes", static_cast<int64_t>(wire_bytes))
          .Real("line_ms", line_ms, 3)
          .Real("median_ms", median, 3)
          .Real("p90_ms", ms[ms.size() * 9 / 10], 3)
          .Real("max_ms", ms.back(), 3)
          .Real("over_ms", median - line_ms, 3)
          .Real("cpu_ms", cpu_ms, 3)
          .Int("repeats", o.repeats)
          .Bool("within", median <= line_ms + 2.0)
          .Bool("ok", ok && host.reports() == 0);
      s.figures.push_back(f);
    }
  }
  Print(o, s);
  return s.figures;
}

// CPUs the process may run on (taskset narrows them).
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// N devices uploading at once, each with its own host thread. Every port is
// open before the clock starts; the process's CPU is read while every thread
// is between its start and its closing of the port. `floor_us` is the bare
// hosts' CPU per chunk at the same count and rate.
Figure ScaleRun(const Options& o, int n, uint32_t rate, double one, double floor_us) {
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int i = 0; i < n; ++i) devices.push_back(std::make_unique<SimDevice>(next_port++, rate));
  const UploadsAtOnce u = UploadAtOnce(devices, o.scale_bytes, 100, o.trace);
  const auto& results = u.results;
  const auto& opened = u.opened;
  const double all_ms = u.process_cpu_ms;

  double start = 0, end = 0, cpu = 0;
  bool ok = true;
  CallCounts calls;
  calls.kernel_rw = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    ok = ok && opened[i] && results[i].ok;
    if (!opened[i]) continue;
    start = start == 0 ? results[i].start : std::min(start, results[i].start);
    end = std::max(end, results[i].end);
    cpu += results[i].cpu_ms;
    Add(calls, results[i].calls);
  }
  const double bytes = static_cast<double>(o.scale_bytes) * n;
  const double seconds = end - start;
  Figure f;
  f.Text("bench", "scale")
      .Int("devices", n)
      .Int("baud", rate)
      .Int("cpus", UsableCpus())
      .Bool("late", true)
      .Int("bytes", static_cast<int64_t>(bytes));
  Throughput(f, bytes, seconds, cpu, rate, kUploadShare, n);
  const double bps = seconds > 0 ? bytes / seconds : 0;
  f.Real("speedup", n == 1 ? 1.0 : (one > 0 ? bps / one : 0.0 / 0.0), 2)
      .Real("process_cpu_pct", seconds > 0 ? all_ms / 10.0 / seconds : 0, 1)
      .Real("sim_cpu_pct", seconds > 0 ? (all_ms - cpu) / 10.0 / seconds : 0, 1);
  const double us = CpuUsPerChunk(cpu, calls.frames);
  f.Real("cpu_us_per_chunk", us, 1).Real("host_over_floor_us", us - floor_us, 1);
  Calls(f, calls);
  f.Bool("ok", ok);
  return f;
}

// N bare links at once (pty_floor.h), each host and partner on its own
// thread, as the scale run's devices are.
Figure ScaleFloorRun(const Options& o, int n, uint32_t rate, double one) {
  const BareLinksAtOnce u = BareLinks(n, rate, Chunks(o.scale_bytes));
  double start = 0, end = 0, cpu = 0;
  bool ok = true;
  CallCounts calls;
  for (const auto& r : u.results) {
    ok = ok && r.ok;
    if (r.chunks == 0) continue;
    start = start == 0 ? r.start : std::min(start, r.start);
    end = std::max(end, r.end);
    cpu += r.cpu_ms;
    Add(calls, FloorCalls(r));
  }
  const double seconds = end - start;
  Figure f;
  f.Text("bench", "scale_floor")
      .Int("devices", n)
      .Int("baud", rate)
      .Int("cpus", UsableCpus())
      .Bool("late", true)
      .Int("bytes", static_cast<int64_t>(calls.frames * 256));
  FloorFigures(f, seconds, cpu, u.process_cpu_ms - cpu, rate, n, calls);
  const double bps = seconds > 0 ? static_cast<double>(calls.frames) * 256.0 / seconds : 0;
  f.Real("speedup", n == 1 ? 1.0 : (one > 0 ? bps / one : 0.0 / 0.0), 2)
      .Real("process_cpu_pct", seconds > 0 ? u.process_cpu_ms / 10.0 / seconds : 0, 1);
  f.Bool("ok", ok);
  return f;
}

// Returns the library's rows; the bare links' go to `floors`.
std::vector<Figure> ScaleRuns(const Options& o, std::vector<Figure>& floors) {
  Section s{"Many devices at once (each on its own thread, pseudo-terminal and simulator; upload, late checking)",
            {{"devices", "devices"},
             {"baud", "baud"},
             {"cpus", "cpus"},
             {"bytes", "bytes in all"},
             {"seconds", "seconds"},
             {"bytes_per_s", "bytes/s in all"},
             {"speedup", "x one"},
             {"protocol_ratio", "protocol"},
             {"cpu_ms_per_kib", "cpu ms/KiB"},
             {"cpu_pct", "host cpu % of a core"},
             {"cpu_us_per_chunk", "cpu us/chunk"},
             {"host_over_floor_us", "over floor us"},
             {"sim_cpu_pct", "sim cpu %"},
             {"process_cpu_pct", "all cpu %"},
             {"syscalls_per_chunk", "syscalls/chunk"},
             {"ok", "ok"}},
            {}};
  Section bare{"The floor: bare pty links at once (each its own host and partner thread, no protocol code)",
               {{"devices", "links"},
                {"baud", "baud"},
                {"cpus", "cpus"},
                {"seconds", "seconds"},
                {"speedup", "x one"},
                {"protocol_ratio", "protocol"},
                {"cpu_us_per_chunk", "cpu us/chunk"},
                {"cpu_pct", "host cpu % of a core"},
                {"sim_cpu_pct", "partner cpu %"},
                {"process_cpu_pct", "all cpu %"},
                {"syscalls_per_chunk", "syscalls/chunk"},
                {"ok", "ok"}},
               {}};
  for (uint32_t rate : o.scale_rates) {
    double one = 0, one_bare = 0;
    for (int n : o.devices) {
      // The bare links first, then the library's, under the same load.
      Figure b = ScaleFloorRun(o, n, rate, one_bare);
      if (n == 1) one_bare = Value(b, "bytes_per_s");
      Figure f = ScaleRun(o, n, rate, one, Value(b, "cpu_us_per_chunk"));
      if (n == 1) one = Value(f, "bytes_per_s");
      s.figures.push_back(f);
      bare.figures.push_back(b);
    }
  }
  Print(o, s);
  Print(o, bare);
  floors = bare.figures;
  return s.figures;
}

// The figures the component aims at, read from the runs above, each host
// CPU target followed by what the bare link (the floor) measured against the
// same goal: whether the goal can be reached on this machine at all. Returns
// whether every run of the component moved its data intact (a missed target
// is no failure, and neither is the floor's reference link).
bool Targets(const Options& o, const std::vector<Figure>& transfers, const std::vector<Figure>& latency,
             const std::vector<Figure>& scale, const std::vector<Figure>& scale_floors) {
  Section s{"Targets", {{"target", "target"}, {"measured", "measured"}, {"goal", "goal"}, {"met", "met"}}, {}};
  bool all_ok = true;
  auto add = [&](const std::string& name, double measured, const std::string& goal, bool met, int digits) {
    Figure f;
    f.Text("bench", "target")
        .Text("target", name)
        .Real("measured", measured, digits)
        .Text("goal", goal)
        .Bool("met", met);
    s.figures.push_back(f);
  };
  auto is_floor = [](const Figure& f) { return f.Get("bench") == "floor"; };
  for (const auto& f : transfers) all_ok = all_ok && (is_floor(f) || f.Get("ok") == "yes");
  for (const auto& f : latency) all_ok = all_ok && f.Get("ok") == "yes";
  for (const auto& f : scale) all_ok = all_ok && f.Get("ok") == "yes";
  for (uint32_t rate : o.rates) {
    const double goal = rate <= 115200 ? 0.997 : 0.99;
    double worst_ratio = 1e9, worst_cpu = -1, worst_empty = -1, floor_cpu = 0.0 / 0.0;
    for (const auto& f : transfers) {
      if (f.Get("late") != "on" || Value(f, "baud") != rate) continue;
      if (is_floor(f)) {
        if (f.Get("ok") == "yes") floor_cpu = Value(f, "cpu_pct");
        continue;
      }
      worst_ratio = std::min(worst_ratio, Value(f, "protocol_ratio"));
      worst_cpu = std::max(worst_cpu, Value(f, "cpu_pct"));
      worst_empty = std::max(worst_empty, Value(f, "empty_reads_per_chunk"));
    }
    if (worst_cpu < 0) continue;
    const std::string r = std::to_string(rate);
    char goal_text[32];
    std::snprintf(goal_text, sizeof goal_text, ">= %.3f", goal);
    add("protocol_ratio, late, " + r, worst_ratio, goal_text, worst_ratio >= goal, 3);
    if (rate <= 921600) {
      add("host cpu % of a core, late, " + r, worst_cpu, "< 0.8", worst_cpu < 0.8, 2);
      if (!std::isnan(floor_cpu)) add("floor: bare pty host, late, " + r, floor_cpu, "< 0.8", floor_cpu < 0.8, 2);
    }
    // The first frame's flush looks at the line once, and a wake-up that
    // comes late now and then looks again; the steady state finds nothing
    // empty.
    add("reads that find nothing per chunk, late, " + r, worst_empty, "< 0.05", worst_empty < 0.05, 2);
  }
  if (!latency.empty()) {
    double worst = -1e9;
    for (const auto& f : latency) worst = std::max(worst, Value(f, "over_ms"));
    add("single command: median - line time, ms", worst, "<= 2", worst <= 2.0, 3);
  }
  for (const auto& f : scale) {
    const double n = Value(f, "devices");
    if (n < 16) continue;
    const std::string what = f.Get("devices") + " devices at " + f.Get("baud") + " on " + f.Get("cpus") + " cpus: ";
    const double x = Value(f, "speedup");
    const double goal = std::floor(0.97 * n);
    add(what + "aggregate over one", x, ">= " + std::to_string(static_cast<int>(goal)), x >= goal, 2);
    if (n >= 64) {
      const double host = Value(f, "cpu_pct");
      add(what + "host cpu % of a core", host, "< 50", host < 50.0, 1);
      for (const auto& b : scale_floors) {
        if (b.Get("devices") != f.Get("devices") || b.Get("baud") != f.Get("baud") || b.Get("ok") != "yes") continue;
        const double bare = Value(b, "cpu_pct");
        add("floor: bare pty host, " + f.Get("devices") + " links at " + f.Get("baud") + " on " + f.Get("cpus") +
                " cpus: cpu % of a core",
            bare, "< 50", bare < 50.0, 1);
      }
    }
  }
  Print(o, s);
  return all_ok;
}

}  // namespace

int Main(int argc, char** argv) {
  Options o;
  int code = 0;
  if (!ParseOptions(argc, argv, o, code)) return code;

  // Settings of the ports go to a file of this run only.
  char dir[] = "/tmp/brevlink-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string settings = std::string(dir) + "/settings.ini";
  ::setenv("BREVLINK_SETTINGS", settings.c_str(), 1);

  std::vector<Figure> transfers, latency, scale, scale_floors;
  if (o.upload || o.download) transfers = TransferRuns(o);
  if (o.latency) latency = LatencyRuns(o);
  if (o.scale) scale = ScaleRuns(o, scale_floors);
  bool all_ok = Targets(o, transfers, latency, scale, scale_floors);
  if (o.network) all_ok = NetworkRuns(o) && all_ok;

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return all_ok ? 0 : 1;
}

}  // namespace brevlink::bench

int main(int argc, char** argv) { return brevlink::bench::Main(argc, argv); }
