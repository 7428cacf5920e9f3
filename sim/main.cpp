// brevlink-sim: the simulated device on a pseudo-terminal. Prints the path to
// open as its first line, then serves until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/pty_simulator.h"

namespace {

using brevlink::sim::Bytes;
using brevlink::sim::DirectionFaults;
using brevlink::sim::SimulatorOptions;

void Usage(std::ostream& out) {
  out << "usage: brevlink-sim [options]\n"
         "  --equipment N         device number, the addressee byte (default 0), as brevlink's\n"
         "  --baud R              line rate in bit/s, 10 bits a character (default 115200; 0 unpaced)\n"
         "  --turnaround-us U     delay before an answer starts (default 200)\n"
         "  --gap-us U            silence that times out a frame (default 50 characters)\n"
         "  --crc SETTING         CRC setting (default -24560)\n"
         "  --flash-program-ms M  programming time of a write into location 16 (default 0)\n"
         "  --flash-erase-ms M    erase time of ClearBefore on location 16 (default 0)\n"
         "  --copy-speed B        copy speed in bytes/s (default 0: at once)\n"
         "  --load LOC:ADDR:FILE  preload FILE into location LOC from ADDR (repeatable)\n"
         "  --state-flags F       state flags always shown in byte 9 (e.g. 0x20 UserConnected)\n"
         "  --exec-flash A,B      bytes 10 and 11 of the report (default 0,0: in the kernel)\n"
         "  --link PATH           also make PATH a symlink to the terminal\n"
         "  --seed S              seed of the line faults (default 1)\n"
         "  --strict-rate         bytes from a host whose terminal is set to another rate than --baud\n"
         "                        are lost, as on a real line\n"
         "  --ignore-foreign      a refused frame addressed to another device is not counted\n"
         "                        nor answered (a device on a shared line)\n"
         "  --trace               every frame received and answer sent, in hex, on stderr\n"
         "  --dump FILE           on SIGUSR1, and at exit, write the device's state to FILE once\n"
         "                        the line is quiet: a line \"groups G...\" (the groups running),\n"
         "                        a line \"done executions E kills K suspends S resets R\"\n"
         "                        (what the device carried out since it started),\n"
         "                        then \"location L HEX\" for each location not all zero; after\n"
         "                        SIGUSR1 also prints \"dumped\" on stdout\n"
         "On SIGUSR2 the terminal goes away as an unplugged adapter does (\"unplugged\" on\n"
         "stdout); on the next SIGUSR2 a new terminal serves the same device, its path printed\n"
         "as a line of its own (and --link points to it).\n"
         "  --rx-* / --tx-*       faults towards the device / towards the host:\n"
         "      corrupt P, drop P, noise P (probabilities per byte), noise-between P\n"
         "      (1 to 4 random bytes before an answer / a write of the host), delay-ms M,\n"
         "      silent-after K, hangup-after K (frames); towards the host also repeat P\n"
         "      (an answer sent twice) and foreign P (another device's answer to a read first)\n"
         "The old names --device N and --rate R are still taken, for this release only.\n";
}

// Being noreturn, it lets callers use a checked value straight after the test. std::exit()
// destroys no locals of main, so a call made once the simulator runs skips Stop() and leaves the
// link in place.
[[noreturn]] void Die(const std::string& msg) {
  std::cerr << "brevlink-sim: " << msg << "\n";
  std::exit(2);
}

// Base 0 reads 0x20 as 32 and 010 as 8. Both bounds are allowed. The empty string needs its own
// test, since strtoll() would leave end at its terminator and return 0; errno is cleared first
// because a successful call does not reset it, and an overflow is reported through it.
long long Int(const std::string& s, long long lo, long long hi, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (s.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) Die("bad " + what + ": " + s);
  return v;
}

// The range test is written as a negation so that "nan", which strtod() accepts, fails the
// comparisons and is refused; so is an overflow to infinity.
double Probability(const std::string& s, const std::string& what) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !(v >= 0 && v <= 1)) Die("bad " + what + ": " + s);
  return v;
}

// The name comes without its --rx- or --tx- prefix. False means the name is unknown and nothing
// was stored; a bad value does not return at all. Delays turn from milliseconds to microseconds
// here, so 5 is stored as 5000.
bool FaultOption(const std::string& name, const std::string& value, DirectionFaults& f) {
  if (name == "corrupt")
    f.corrupt = Probability(value, name);
  else if (name == "drop")
    f.drop = Probability(value, name);
  else if (name == "noise")
    f.noise = Probability(value, name);
  else if (name == "noise-between")
    f.noise_between = Probability(value, name);
  else if (name == "repeat")
    f.repeat = Probability(value, name);
  else if (name == "foreign")
    f.foreign = Probability(value, name);
  else if (name == "delay-ms")
    f.delay_us = Int(value, 0, 3600000, name) * 1000;
  else if (name == "silent-after")
    f.silent_after = static_cast<int>(Int(value, 0, 1 << 30, name));
  else if (name == "hangup-after")
    f.hangup_after = static_cast<int>(Int(value, 0, 1 << 30, name));
  else
    return false;
  return true;
}

// One parsed --load, held until the simulator exists to take it.
struct Load {
  uint8_t location;
  uint16_t address;
  Bytes bytes;
};

// Only the first two colons split, so the file name may hold more: 16:0x100:a:b.bin means location
// 16, address 256, file a:b.bin. A missing first colon makes b npos too, which lets one test catch
// both. The file is read here, so an unreadable one stops the program before a terminal is opened.
Load ParseLoad(const std::string& spec) {
  const size_t a = spec.find(':');
  const size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
  if (b == std::string::npos) Die("bad --load, expected LOC:ADDR:FILE: " + spec);
  Load l;
  l.location = static_cast<uint8_t>(Int(spec.substr(0, a), 0, 255, "location"));
  l.address = static_cast<uint16_t>(Int(spec.substr(a + 1, b - a - 1), 0, 65535, "address"));
  const std::string file = spec.substr(b + 1);
  std::ifstream in(file, std::ios::binary);
  if (!in) Die("cannot read " + file);
  l.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (l.bytes.size() > 65536) Die(file + " is larger than a location");
  return l;
}

// The device's state for a check from outside, written whole and then renamed
// into place so that a reader never sees half of it. Waits until no byte is
// arriving and no answer is leaving, so that a frame already taken in counts.
void Dump(brevlink::sim::PtySimulator& sim, const std::string& path) {
  sim.WaitQuiet(0, 5000);
  std::string text = "groups";
  sim.WithDevice([&](brevlink::sim::DeviceModel& d) {
    for (int g = 0; g < brevlink::sim::kGroupCount; ++g)
      if (d.GroupAllocated(g)) text.append(" ").append(std::to_string(g));
    text += "\n";
    const auto& done = d.done();
    text.append("done executions ").append(std::to_string(done.executions));
    text.append(" kills ").append(std::to_string(done.kills));
    text.append(" suspends ").append(std::to_string(done.suspends));
    text.append(" resets ").append(std::to_string(done.resets)).append("\n");
    static const char* digits = "0123456789abcdef";
    // An int counter, since a uint8_t would wrap before 256 and never end the loop. One nonzero
    // byte is enough for a location to be written whole, as 131072 hex digits.
    for (int loc = 0; loc < 256; ++loc) {
      const Bytes bytes = d.PeekRange(static_cast<uint8_t>(loc), 0, 65536);
      bool zero = true;
      for (uint8_t b : bytes) zero = zero && b == 0;
      if (zero) continue;
      text.append("location ").append(std::to_string(loc)).append(" ");
      for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
      }
      text += "\n";
    }
  });
  // In the same directory as the target, as rename() replaces a file in one step only within a
  // file system.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered output may fail only when flushed, so a full disk is caught here, before rename()
    // would replace the last good dump. The end of the block closes the stream before the rename.
    if (!out.flush()) Die("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) Die("cannot rename " + tmp + ": " + std::strerror(errno));
}

}  // namespace

// Parses the options before anything is started, so a bad one ends the program with no terminal
// opened; then blocks the signals, loads memory, starts the terminal, and finally turns this
// thread into a loop over signals.
int main(int argc, char** argv) {
  SimulatorOptions options;
  options.record = false;  // serves for hours: keep nothing
  std::vector<Load> loads;
  std::string link;
  std::string dump;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (opt == "--help" || opt == "-h") {
      Usage(std::cout);
      return 0;
    }
    if (opt == "--strict-rate") {
      options.strict_rate = true;
      continue;
    }
    if (opt == "--ignore-foreign") {
      options.device.foreign_frames_ignored = true;
      continue;
    }
    if (opt == "--trace") {
      // Builds the whole line first and flushes it with endl. Code 12 on bytes 02 and ff ends the
      // line as "02ff refused, UART error 12"; code 0 adds nothing.
      options.trace = [](const char* dir, uint8_t code, const Bytes& bytes) {
        std::string line = dir;
        line += ' ';
        static const char* digits = "0123456789abcdef";
        for (uint8_t b : bytes) {
          line += digits[b >> 4];
          line += digits[b & 15];
        }
        if (code != 0) line += " refused, UART error " + std::to_string(code);
        std::cerr << line << std::endl;
      };
      continue;
    }
    // Options that take no value were handled above, so what is left needs one; an unknown option
    // in last place is therefore reported as missing its value.
    if (i + 1 >= args.size()) {
      Usage(std::cerr);
      Die("missing value for " + opt);
    }
    std::string opt_name = opt;
    // The names of brevlink itself; the old ones stay for one release.
    if (opt == "--device" || opt == "--rate") {
      opt_name = opt == "--device" ? "--equipment" : "--baud";
      std::cerr << "brevlink-sim: " << opt << " is now " << opt_name
                << " (as in brevlink); the old name goes in the next release\n";
    }
    const std::string& v = args[++i];
    if (opt_name == "--equipment")
      options.device.device_number = static_cast<uint8_t>(Int(v, 0, 255, opt));
    else if (opt_name == "--baud")
      options.line.rate = static_cast<uint32_t>(Int(v, 0, 100000000, opt));
    else if (opt == "--turnaround-us")
      options.line.turnaround_us = Int(v, 0, 60000000, opt);
    else if (opt == "--gap-us")
      options.line.gap_us = Int(v, 0, 60000000, opt);
    else if (opt == "--crc")
      options.device.crc_setting = static_cast<int32_t>(Int(v, INT32_MIN, INT32_MAX, opt));
    else if (opt == "--flash-program-ms")
      options.device.flash_program_us = Int(v, 0, 3600000, opt) * 1000;
    else if (opt == "--flash-erase-ms")
      options.device.flash_erase_us = Int(v, 0, 3600000, opt) * 1000;
    else if (opt == "--copy-speed")
      options.device.copy_bytes_per_second = static_cast<uint32_t>(Int(v, 0, 1 << 30, opt));
    else if (opt == "--state-flags")
      options.device.state_flags = static_cast<uint8_t>(Int(v, 0, 255, opt));
    else if (opt == "--exec-flash") {
      // Splits at the first comma; in 1,2,3 the rest is 2,3, which Int() refuses.
      const size_t comma = v.find(',');
      if (comma == std::string::npos) Die("bad --exec-flash, expected A,B: " + v);
      options.device.exec_flash1 = static_cast<uint8_t>(Int(v.substr(0, comma), 0, 255, opt));
      options.device.exec_flash2 = static_cast<uint8_t>(Int(v.substr(comma + 1), 0, 255, opt));
    } else if (opt == "--seed")
      options.line.seed = static_cast<uint64_t>(Int(v, 0, INT64_MAX, opt));
    else if (opt == "--load")
      loads.push_back(ParseLoad(v));
    else if (opt == "--link")
      link = v;
    else if (opt == "--dump")
      dump = v;
    else if (opt.rfind("--rx-", 0) == 0 && FaultOption(opt.substr(5), v, options.line.to_device)) {
    } else if (opt.rfind("--tx-", 0) == 0 && FaultOption(opt.substr(5), v, options.line.to_host)) {
    } else {
      // Reached also when FaultOption() returns false, as for --rx-bogus. Its two branches above
      // are empty because the call in the condition has already stored the value.
      Usage(std::cerr);
      Die("unknown option " + opt);
    }
  }

  // Every thread inherits the mask: the signals arrive only at sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Without --dump, SIGUSR1 is left out of the set and keeps its action, which by default ends the
  // process.
  if (!dump.empty()) sigaddset(&stop_signals, SIGUSR1);
  sigaddset(&stop_signals, SIGUSR2);
  // Must come before the simulator is made and started. A signal that arrives during startup stays
  // pending until sigwait() takes it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A reader that closes stdout then causes a failed write, not the end of the process.
  signal(SIGPIPE, SIG_IGN);

  brevlink::sim::PtySimulator sim(options);
  // Before Start(), so that a host finds the memory loaded with its first frame. Loads go in
  // command-line order, so where two overlap the later one wins.
  for (const auto& l : loads) sim.Poke(l.location, l.address, l.bytes);
  try {
    sim.Start();
  } catch (const std::exception& e) {
    Die(e.what());
  }
  auto point_link = [&link](const std::string& to) {
    if (link.empty()) return;
    struct stat st {};
    // Replace only a stale symlink; never remove a real file.
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link.c_str());
    if (::symlink(to.c_str(), link.c_str()) != 0) Die("cannot create link " + link + ": " + std::strerror(errno));
  };
  // The link comes before the printed path, so whoever waits for that line can open either.
  point_link(sim.slave_path());
  std::cout << sim.slave_path() << std::endl;

  int sig = 0;
  bool plugged = true;
  for (;;) {
    sigwait(&stop_signals, &sig);
    if (sig == SIGUSR2) {
      if (plugged) {
        sim.Unplug();
        std::cout << "unplugged" << std::endl;
      } else {
        const std::string path = sim.Replug();
        point_link(path);
        std::cout << path << std::endl;
      }
      plugged = !plugged;
      continue;
    }
    // What is left is SIGUSR1, SIGINT or SIGTERM; SIGUSR1 is in the set only with --dump, so the
    // path below is not empty.
    if (sig != SIGUSR1) break;
    Dump(sim, dump);
    // Printed after the rename, so a reader that waits for it finds the finished file.
    std::cout << "dumped" << std::endl;
  }
  // Done before Stop(), since Dump() waits on the simulator and reads its device.
  if (!dump.empty()) Dump(sim, dump);
  sim.Stop();
  if (!link.empty()) ::unlink(link.c_str());
  return 0;
}
