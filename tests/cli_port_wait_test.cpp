// The tool and a port that comes and goes: --wait for a port to appear, a
// transfer that goes on once an unplugged adapter is back, watch waiting for
// its device, and the control-line steps of --before and --after. The
// simulator is unplugged and plugged back (SIGUSR2) and the test moves the
// path the tool uses, a symlink, as udev does for an adapter.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/cli_run.h"
#include "tests/support/scoped_env.h"

namespace brevlink::cli {
namespace {

using test::ScopedEnv;
using namespace tool_test;

class PortWait : public testing::Test {
 protected:
  void SetUp() override { env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini")); }
  Ran Tool(const std::vector<std::string>& args) { return RunProgram(BREVLINK_TOOL_PATH, args, dir_); }
  // The path the tool is given, pointed at `target` in one step.
  void Point(const std::string& target) {
    const std::string fresh = dir_.File("tty.new");
    ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(std::rename(fresh.c_str(), tty().c_str()), 0);
  }
  // The adapter pulled out: its terminal closes and its name goes.
  void Unplug(SimProcess& sim) {
    sim.Signal(SIGUSR2);
    ASSERT_EQ(sim.NextLine(), "unplugged");
    ASSERT_EQ(std::rename(tty().c_str(), dir_.File("tty.gone").c_str()), 0);
  }
  // Plugged back: a new terminal, under the old name.
  void Plug(SimProcess& sim) {
    sim.Signal(SIGUSR2);
    const std::string path = sim.NextLine();
    ASSERT_FALSE(path.empty());
    Point(path);
  }
  std::string tty() const { return dir_.File("tty"); }
  std::string RandomFile(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::ofstream(dir_.File("in.bin"), std::ios::binary) << bytes;
    return dir_.File("in.bin");
  }

  TempDir dir_;
  ScopedEnv env_;
};

// Without --wait a missing port fails at once; with it the tool says it
// waits, and goes on once the port is there.
TEST_F(PortWait, WaitsForThePortToAppear) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  Ran r = Tool({"--port", tty(), "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;

  LiveTool tool({"--port", tty(), "--wait", "30", "status"});
  ASSERT_TRUE(tool.ReadUntil(true, "waiting up to 30 s for " + tty() + " to appear")) << tool.err();
  Point(sim.path());
  ASSERT_TRUE(tool.ReadUntil(false, "error count 0")) << tool.out() << tool.err();
  EXPECT_EQ(tool.Stop(0), 0) << tool.err();

  // Without --port, the last port used is waited for too.
  env_.Set("BREVLINK_COM8", tty());
  test::WriteFileText(dir_.File("settings.ini"), "[User]\nCommunication Port=8\n");
  ASSERT_EQ(std::rename(tty().c_str(), dir_.File("tty.gone").c_str()), 0);
  LiveTool again({"--wait", "30", "status"});
  ASSERT_TRUE(again.ReadUntil(true, "waiting up to 30 s for " + tty() + " to appear")) << again.err();
  Point(sim.path());
  ASSERT_TRUE(again.ReadUntil(false, "error count 0")) << again.out() << again.err();
  EXPECT_EQ(again.Stop(0), 0) << again.err();
}

// The adapter is unplugged during a write and comes back: the write goes on
// from its first byte not confirmed and the block on the device is exact.
// When it does not come back within --wait, the write fails with where to
// resume.
TEST_F(PortWait, TransferGoesOnWhenThePortComesBack) {
  SimProcess sim({"--baud", "19200"});
  ASSERT_FALSE(sim.path().empty());
  Point(sim.path());
  const std::string in = RandomFile(8192, 5);
  {
    LiveTool tool({"--port", tty(), "-b", "19200", "--wait", "30", "--progress", "write", "--location", "1",
                   "--address", "0x2000", in});
    ASSERT_TRUE(tool.ReadUntil(true, "1024/8192 bytes")) << tool.err();
    Unplug(sim);
    ASSERT_TRUE(tool.ReadUntil(true, " went away: waiting up to ")) << tool.err();
    Plug(sim);
    ASSERT_TRUE(tool.ReadUntil(false, "wrote 8192 bytes of " + in + " to location 1 from 0x2000"))
        << tool.out() << tool.err();
    EXPECT_EQ(tool.Stop(0), 0) << tool.err();
  }
  const std::string back = dir_.File("back.bin");
  Ran r =
      Tool({"--port", tty(), "read", "--location", "1", "--address", "0x2000", "--length", "8192", "--output", back});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileText(back), ReadFileText(in));

  // Gone for longer than --wait: the read fails and says where to resume.
  LiveTool tool({"--port", tty(), "-b", "19200", "--wait", "1", "--progress", "read", "--location", "1", "--address",
                 "0x2000", "--length", "8192", "--output", back});
  ASSERT_TRUE(tool.ReadUntil(true, "1016/8192 bytes")) << tool.err();  // reads carry 254 bytes a frame
  Unplug(sim);
  ASSERT_TRUE(tool.ReadUntil(true, "resume from address 0x")) << tool.err();
  EXPECT_EQ(tool.Stop(0), 1) << tool.err();
  EXPECT_NE(tool.err().find(" went away: waiting up to 1 s"), std::string::npos) << tool.err();
}

// watch says it waits for a device that went away, and watches it again
// once it is back.
TEST_F(PortWait, WatchWaitsForItsDevice) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  Point(sim.path());
  LiveTool tool({"--port", tty(), "watch", "--interval", "50"});
  const std::string report = "error count 0 (first frame 0, last 0)";
  ASSERT_TRUE(tool.ReadUntil(false, report)) << tool.out();
  Unplug(sim);
  ASSERT_TRUE(tool.ReadUntil(true, " went away: waiting until it comes back")) << tool.err();
  Plug(sim);
  ASSERT_TRUE(tool.ReadUntil(false, report, 2)) << tool.out() << tool.err();
  EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.err();
  // The loss itself is one line of its own between the two reports.
  EXPECT_NE(tool.out().find("no status: "), std::string::npos) << tool.out();
}

// The steps run in order around the commands, with their lengths, and
// --trace shows them among the frames.
TEST_F(PortWait, ControlLineStepsRunAroundTheCommandsAndAreTraced) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  Ran r =
      Tool({"--port", sim.path(), "--trace", "--before", "dtr=0,rts=1,wait=150,rts=0", "--after", "dtr=1", "status"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<double, std::string>> events;  // time, what
  std::istringstream lines(r.err);
  for (std::string l; std::getline(lines, l);) {
    double t = 0;
    char what[64] = {};
    if (std::sscanf(l.c_str(), "[ %lf] %63[^\n]", &t, what) == 2) events.emplace_back(t, what);
  }
  std::vector<std::string> kinds;
  for (const auto& [t, what] : events) kinds.push_back(what[0] == '~' ? what : std::string(1, what[0]));
  const std::vector<std::string> want = {"~  DTR low", "~  RTS high", "~  wait 150 ms", "~  RTS low",
                                         ">",          "<",           "~  DTR high"};
  ASSERT_GE(kinds.size(), want.size()) << r.err;
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
            std::vector<std::string>(want.begin(), want.begin() + 4))
      << r.err;
  EXPECT_EQ(kinds[4], ">") << r.err;
  EXPECT_EQ(kinds.back(), "~  DTR high") << r.err;
  // RTS stayed high for the wait.
  EXPECT_GE(std::llround((events[3].first - events[1].first) * 1000), 150) << r.err;
}

}  // namespace
}  // namespace brevlink::cli
