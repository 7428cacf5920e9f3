// The brevlink tool end to end: the real executable against the simulator,
// through pseudo-terminals, checking output, files and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <variant>

#include "cli/app.h"
#include "sim/pty_simulator.h"
#include "support/scoped_env.h"
#include "tests/support/cli_run.h"

extern char** environ;

namespace brevlink::cli {
namespace {

using test::ReadFileText;
using test::ScopedEnv;
using test::TempDir;
using namespace tool_test;

class CliTool : public testing::Test {
 protected:
  void SetUp() override { env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini")); }
  Ran Tool(const std::vector<std::string>& args) { return RunProgram(BREVLINK_TOOL_PATH, args, dir_); }
  std::string WriteRandomFile(const std::string& name, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::ofstream(dir_.File(name), std::ios::binary) << bytes;
    return dir_.File(name);
  }

  TempDir dir_;
  ScopedEnv env_;
};

// explain takes a number as the tool prints it or the constant's name, and
// answers from the library's table; a number without a row is a failure, a
// word that is no number a usage error.
TEST_F(CliTool, ExplainFindsTheRowByHexDecimalOrName) {
  const std::string timeout =
      "0x80040001 (-2147221503) kErrAnswerTimeOut: no complete answer within the time-out\n"
      "  what to do: check the cable, the device number (--equipment) and the line rate (--baud)\n";
  for (const char* spelled : {"0x80040001", "-2147221503", "kErrAnswerTimeOut"}) {
    const Ran r = Tool({"explain", spelled});
    EXPECT_EQ(r.status, 0) << spelled << ": " << r.err;
    EXPECT_EQ(r.out, timeout) << spelled;
  }
  Ran r = Tool({"--json", "explain", "380"});
  EXPECT_EQ(r.status, 0) << r.err;
  const JValue j = ParseJsonOrFail(r.out);
  EXPECT_EQ(Get<std::string>(j["name"]), "kErrInvalidPropertyValue");
  EXPECT_EQ(Get<std::string>(j["hex"]), "0x17C");
  EXPECT_FALSE(Get<std::string>(j["what_to_do"]).empty());

  r = Tool({"explain", "0x1234"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no failure has the number 0x1234 (4660)"), std::string::npos) << r.err;
  EXPECT_EQ(Tool({"explain", "twelve"}).status, 2);
  // Without a number, every row: the first and the last of the table.
  r = Tool({"explain"});
  EXPECT_EQ(r.out.rfind(timeout, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("(8061) kErrSettingsUnwritable: "), std::string::npos) << r.out;
}

TEST_F(CliTool, DemoWritesReadsAndVerifies) {
  Ran r = Tool({"--sim", "--baud", "4000000", "demo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Verified: the 65536 bytes came back identical."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("of the line's 400000 bytes/s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Status report:"), std::string::npos) << r.out;

  r = Tool({"--sim", "--baud", "4000000", "--json", "demo"});
  EXPECT_EQ(r.status, 0) << r.err;
  const JValue j = ParseJsonOrFail(r.out);
  EXPECT_TRUE(Get<bool>(j["ok"]));
  EXPECT_TRUE(Get<bool>(j["identical"]));
  EXPECT_EQ(Get<double>(j["bytes"]), 65536);
  EXPECT_GT(Get<double>(j["write"]["bytes_per_second"]), 0);
  EXPECT_GT(Get<double>(j["read"]["share_of_line"]), 0);
  EXPECT_EQ(Get<double>(j["status"]["error_count"]), 0);
  // Nothing of a --sim run is stored as the last port.
  EXPECT_FALSE(ReadFileText(dir_.File("settings.ini")).has_value());
}

TEST_F(CliTool, WriteVerifyThenReadThroughOneSimulatorProcess) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  // More than three chunks, so the writes and reads are checked late; an odd
  // length, so the last chunk is partial.
  const std::string in = WriteRandomFile("in.bin", 3001, 7);
  Ran w =
      Tool({"--device", sim.path(), "--progress", "write", "--location", "3", "--address", "0x100", "--verify", in});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.out.find("verified"), std::string::npos) << w.out;
  // The bar comes from the component's progress sink, for both directions.
  EXPECT_NE(w.err.find("\rwrite [########################] 100.0% 3001/3001 bytes"), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("\rread  [########################] 100.0% 3001/3001 bytes"), std::string::npos) << w.err;

  const std::string out = dir_.File("out.bin");
  Ran r = Tool(
      {"--device", sim.path(), "read", "--location", "3", "--address", "256", "--length", "3001", "--output", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileText(out), ReadFileText(in));

  // The same bytes as a hex dump and in JSON, at the end of the block.
  r = Tool({"--device", sim.path(), "--no-late", "read", "--location", "3", "--address", "0xCB0", "--length", "9"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("0CB0  ", 0), 0u) << r.out;
  r = Tool({"--device", sim.path(), "--json", "read", "--location", "3", "--address", "0xCB0", "--length", "9"});
  const JValue j = ParseJsonOrFail(r.out);
  const std::string bytes = ReadFileText(in).value_or("");
  char first[4];
  std::snprintf(first, sizeof first, "%02X", static_cast<unsigned char>(bytes.at(0xCB0 - 0x100)));
  EXPECT_EQ(Get<std::string>(j["hex"]).substr(0, 2), first);
  EXPECT_EQ(Get<double>(j["length"]), 9);
}

TEST_F(CliTool, ExitStatuses) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::string in = WriteRandomFile("small.bin", 16, 3);
  env_.Set("BREVLINK_COM5", dir_.File("no-such-tty5"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* in_stderr;
  } cases[] = {
      {{"--device", sim.path(), "status"}, 0, ""},
      {{"--device", sim.path(), "kill-group", "0"}, 0, ""},
      {{"--device", dir_.File("no-such-tty"), "status"}, 1, "does not exist"},
      {{"--port", "5", "status"}, 1, "no-such-tty5 does not exist"},
      {{"status"}, 1, "no port chosen and none used before"},
      // Location 254 is read-only on the device.
      {{"--device", sim.path(), "write", "--location", "254", "--address", "0", in}, 1, "0x8004002C (-2147221460)"},
      // Past --max-address: a usage error that says the room, before anything is sent.
      {{"--device", sim.path(), "write", "--location", "1", "--address", "0xFFF8", "--max-address", "0xFFFF", in},
       2,
       "16 bytes from 0xFFF8 do not fit below --max-address 0xFFFF (room for 8 bytes from there)"},
      {{"--device", sim.path(), "write", "--location", "1", "--address", "0", "--max-address", "14", in},
       2,
       "room for 15 bytes"},
      {{"--device", sim.path(), "info", "--block", "200"}, 1, "bad PC command"},
      {{"read", "--location", "1", "--address", "0"}, 2, "--length is required"},
      {{"--device", sim.path(), "read", "--location", "1", "--address", "0xFFFF", "--length", "2"}, 2, "out of range"},
      {{"--device", sim.path(), "write", "--location", "1", "--address", "0", dir_.File("absent.bin")},
       2,
       "cannot read"},
      {{"flash"}, 2, "unknown command"},
      {{}, 2, "no command given"},
      // Each usage error points at the help that lists what was wrong.
      {{"--device", sim.path(), "--baud", "12345", "status"}, 2, "Try 'brevlink --help'."},
      {{"suspend"}, 2, "Try 'brevlink suspend --help'."},
      {{"read", "--location", "1", "--address", "0", "--length", "4", "--length", "8"}, 2, "given twice"},
      {{"--device", sim.path(), "write", "--location", "1", "--address", "0", dir_.path()}, 2, "Is a directory"},
      // A file without end is refused, not read into memory.
      {{"--device", sim.path(), "write", "--location", "1", "--address", "0", "/dev/zero"}, 2, "character device"},
  };
  for (const auto& c : cases) {
    Ran r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(no arguments)" : c.args.back()) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
  }
  // A failure in JSON: still one object on stdout, of one shape for every
  // kind of failure.
  Ran r = Tool({"--json", "--device", dir_.File("no-such-tty"), "status"});
  EXPECT_EQ(r.status, 1);
  JValue j = ParseJsonOrFail(r.out);
  EXPECT_FALSE(Get<bool>(j["ok"]));
  EXPECT_EQ(Get<std::string>(j["error"]["hex"]), "0x80042001");
  EXPECT_EQ(Get<std::string>(j["error"]["source"]), "ComPort");
  EXPECT_EQ(Get<std::string>(j["error"]["kind"]), "failure");
  r = Tool({"--json", "read", "--location", "1"});
  EXPECT_EQ(r.status, 2);
  j = ParseJsonOrFail(r.out);
  EXPECT_FALSE(Get<bool>(j["ok"]));
  EXPECT_EQ(Get<std::string>(j["error"]["kind"]), "usage");
  EXPECT_EQ(Get<double>(j["error"]["exit_status"]), 2);
  EXPECT_EQ(Get<std::string>(j["error"]["message"]), "--address is required");
  EXPECT_TRUE(j["error"]["number"].IsNull());
  EXPECT_TRUE(j["usage_error"].IsNull());
}

// The settings file in use cannot be read: every command that reads it says
// which file, which line and why, fails, and leaves the file as it was. A
// FIFO in its place is refused, not waited on.
TEST_F(CliTool, SettingsFileThatCannotBeReadIsNamed) {
  const std::string fifo = dir_.File("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string settings;
    std::string why;
  } files[] = {
      {dir_.path(), dir_.path() + " is a folder, not a regular file"},
      {fifo, fifo + " is a FIFO, not a regular file"},
  };
  for (const auto& f : files) {
    env_.Set("BREVLINK_SETTINGS", f.settings);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ports"}, {"--port", "1", "status"}, {"status"}}) {
      Ran r = Tool(args);
      EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.out << r.err;
      EXPECT_NE(r.err.find(f.why), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("the settings file in use is " + f.settings + " (from BREVLINK_SETTINGS)"),
                std::string::npos)
          << r.err;
    }
  }
}

// Discovery stores the last port it opened: ports says so, and a later bare
// command that gets no answer names that port, its path and the device number.
TEST_F(CliTool, PortsSaysTheDefaultPortAndABareTimeOutNamesIt) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  for (int n = 1; n <= 20; ++n) env_.Set("BREVLINK_COM" + std::to_string(n), dir_.File("absent" + std::to_string(n)));
  env_.Set("BREVLINK_COM4", sim.path());
  Ran r = Tool({"ports"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("default port is now COM4"), std::string::npos) << r.out;
  r = Tool({"--equipment", "3", "--progress", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no answer from device number 3 on COM4 (" + sim.path() + "), the default port"),
            std::string::npos)
      << r.err;
  // Each frame sent again shows, on a terminal or with --progress.
  EXPECT_NE(r.err.find("retry: status request sent again to device 3 (no answer yet)\n"), std::string::npos) << r.err;
}

// read --output: a path that cannot be written stops the run before anything
// is sent; a file that fails after the transfer keeps the bytes elsewhere.
TEST_F(CliTool, ReadOutputCheckedFirstAndDataKept) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::string in = WriteRandomFile("in.bin", 300, 5);
  ASSERT_EQ(Tool({"--device", sim.path(), "write", "--location", "2", "--address", "0", in}).status, 0);
  Ran r = Tool({"--device", sim.path(), "--trace", "read", "--location", "2", "--address", "0", "--length", "300",
                "--output", dir_.File("no-folder/out.bin")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write " + dir_.File("no-folder/out.bin") + ": No such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(" > "), std::string::npos) << "nothing may be sent: " << r.err;

  env_.Set("TMPDIR", dir_.path());
  r = Tool({"--device", sim.path(), "read", "--location", "2", "--address", "0", "--length", "300", "--output",
            "/dev/full"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device; the 300 bytes read are kept in " +
                       dir_.File("brevlink-read-")),
            std::string::npos)
      << r.err;
  const std::string kept =
      r.err.substr(r.err.find(dir_.File("brevlink-read-")), dir_.File("brevlink-read-").size() + 6);
  EXPECT_EQ(ReadFileText(kept), ReadFileText(in));
}

// The result comes first: a read that succeeded is delivered even when the
// port's settings cannot be stored afterwards, which is a warning (exit 1).
TEST_F(CliTool, ResultDeliveredBeforeASettingsStoreFailure) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::string in = WriteRandomFile("in.bin", 64, 9);
  ASSERT_EQ(Tool({"--device", sim.path(), "write", "--location", "2", "--address", "0", in}).status, 0);
  test::WriteFileText(dir_.File("plain"), "not a folder");
  env_.Set("BREVLINK_SETTINGS", dir_.File("plain/settings.ini"));
  env_.Set("BREVLINK_COM6", sim.path());
  const std::string out = dir_.File("out.bin");
  // The command did its job: exit 0, the warning on stderr.
  Ran r = Tool({"--port", "6", "read", "--location", "2", "--address", "0", "--length", "64", "--output", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileText(out), ReadFileText(in));
  EXPECT_NE(r.err.find("warning: the result is complete"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
  r = Tool({"--port", "6", "--json", "read", "--location", "2", "--address", "0", "--length", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  JValue j = ParseJsonOrFail(r.out);
  EXPECT_TRUE(Get<bool>(j["ok"]));
  EXPECT_EQ(Get<std::string>(j["warning"]["kind"]), "settings_not_stored");
  EXPECT_EQ(Get<double>(j["warning"]["exit_status"]), 0);
  EXPECT_EQ(Get<double>(j["warning"]["number"]), 8061);
  EXPECT_EQ(Get<double>(j["length"]), 4);
  EXPECT_EQ(Get<std::string>(j["hex"]).size(), 11u);
  // A script that needs the port stored asks for it: exit 4, an error.
  r = Tool(
      {"--port", "6", "--json", "--strict-settings", "read", "--location", "2", "--address", "0", "--length", "4"});
  EXPECT_EQ(r.status, 4) << r.err;
  j = ParseJsonOrFail(r.out);
  EXPECT_FALSE(Get<bool>(j["ok"]));
  EXPECT_EQ(Get<std::string>(j["error"]["kind"]), "settings_not_stored");
  EXPECT_EQ(Get<double>(j["error"]["exit_status"]), 4);
  EXPECT_EQ(Get<std::string>(j["hex"]).size(), 11u);
}

// What a new user meets: a URL whose scheme the tool does not know is named
// as such; one byte is "1 byte"; a short read says nothing of frame sizes it
// did not shorten; 'help COMMAND' is the command's help; --json gives null,
// not "", where there is no value, and a meaning that is the number's alone.
TEST_F(CliTool, WordingForNewUsers) {
  for (const char* url : {"tcp://bench-3:4001", "rfc2217:/bench-3:4001", "telnet://bench-3"}) {
    Ran r = Tool({"--port", url, "status"});
    EXPECT_EQ(r.status, 1) << url;
    EXPECT_NE(r.err.find("a scheme brevlink does not know: the known ones are rfc2217://HOST:PORT"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
  }

  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::string one = WriteRandomFile("one.bin", 1, 4);
  Ran r = Tool({"-p", sim.path(), "write", "--location", "1", "--address", "0x10", one});
  EXPECT_EQ(r.out, "wrote 1 byte of " + one + " to location 1 from 0x0010\n") << r.err;
  r = Tool({"-p", sim.path(), "--progress", "read", "--location", "1", "--address", "0", "--length", "100"});
  EXPECT_NE(r.err.find("line: 0 frames re-sent, 0 resumptions, frames not shortened, 0 errors counted"),
            std::string::npos)
      << r.err;

  EXPECT_EQ(Tool({"help", "write"}).out, Tool({"write", "--help"}).out);
  EXPECT_NE(Tool({"help", "checksum"}).out.find("--length N            number of bytes (required)"), std::string::npos);
  EXPECT_EQ(Tool({"-V"}).out, Tool({"--version"}).out);

  // A time-out: no description; the meaning is the same for every run, the
  // message has the run's own context.
  r = Tool({"-p", sim.path(), "-e", "9", "--json", "read", "--location", "1", "--address", "0", "--length", "600"});
  EXPECT_EQ(r.status, 1);
  const JValue j = ParseJsonOrFail(r.out);
  EXPECT_TRUE(j["error"]["description"].IsNull()) << r.out;
  EXPECT_EQ(Get<std::string>(j["error"]["meaning"]), "no complete answer within the time-out") << r.out;
  EXPECT_NE(Get<std::string>(j["error"]["message"]).find("resume from address 0x0000"), std::string::npos) << r.out;
}

// A frame spoilt on the line is reported with what the device counted, not
// only as a refused frame.
TEST_F(CliTool, RefusedFrameNamesWhatTheDeviceCounted) {
  const std::string in = WriteRandomFile("in.bin", 16, 13);
  SimProcess noisy({"--rx-corrupt", "0.05", "--seed", "3"});
  ASSERT_FALSE(noisy.path().empty());
  // With --no-resume: the resilient write would go on past the refusal.
  Ran r = Tool({"--device", noisy.path(), "--quiet", "write", "--no-resume", "--location", "1", "--address", "0", in});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x80042003"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(UART code 0x0B): CRC errors on the line"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("retry"), std::string::npos) << "--quiet hides retries: " << r.err;
}

// Single commands on one device: the group numbers come from the device's
// acknowledgements, and a stopped group is free again; a move is seen by a
// later read; the trace shows both directions in hex.
TEST_F(CliTool, GroupsMovesAndTrace) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::vector<std::string> exec = {"--device", sim.path(), "exec", "--location", "2", "--address", "0x100"};
  EXPECT_EQ(Tool(exec).out, "group 0\n");
  EXPECT_EQ(Tool(exec).out, "group 1\n");
  EXPECT_EQ(Tool({"--device", sim.path(), "kill-group", "0"}).status, 0);
  EXPECT_EQ(Tool(exec).out, "group 0\n");

  const std::string in = WriteRandomFile("block.bin", 32, 11);
  ASSERT_EQ(Tool({"--device", sim.path(), "write", "--location", "4", "--address", "0", in}).status, 0);
  ASSERT_EQ(
      Tool({"--device", sim.path(), "move", "--location", "4", "--from", "0", "--to", "8", "--length", "32"}).status,
      0);
  const std::string out = dir_.File("moved.bin");
  ASSERT_EQ(
      Tool({"--device", sim.path(), "read", "--location", "4", "--address", "8", "--length", "32", "--output", out})
          .status,
      0);
  EXPECT_EQ(ReadFileText(out), ReadFileText(in));  // the overlapping move kept every byte

  Ran r = Tool({"--device", sim.path(), "--trace", "status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find(" >  13  AA 00 01 41 00 00 00 00 03 01 96 40 55\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" <  16  AA 00 04 41 "), std::string::npos) << r.err;
}

// The other single commands, each through the executable against one device.
TEST_F(CliTool, InfoPriorityExecutionOtherDeviceSuspendAndReset) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"info"}, 0, "Brevlink ZRP device simulator", ""},
      // The priority marker travels in the frame.
      {{"--trace", "exec", "--location", "2", "--address", "0x100", "--high-priority"},
       0,
       "group 0\n",
       " >  13  AA 00 01 61 02 00 01 55 "},
      // Nobody answers to device number 3.
      {{"--equipment", "3", "status"}, 1, "", "0x80040001"},
      {{"suspend", "10"}, 0, "", ""},
      {{"reset"}, 0, "reset sent", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--device", sim.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Tool(args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// Ports 1 to 20, all mapped through the environment: two simulators on 2
// and 5, port 5 held by another descriptor, the rest on paths that do not exist.
TEST_F(CliTool, PortsAsTheDiscoveryFindsThem) {
  sim::PtySimulator free_device, held_device;
  free_device.Start();
  held_device.Start();
  for (int n = 1; n <= 20; ++n) env_.Set("BREVLINK_COM" + std::to_string(n), dir_.File("absent" + std::to_string(n)));
  env_.Set("BREVLINK_COM2", free_device.slave_path());
  env_.Set("BREVLINK_COM5", held_device.slave_path());
  const int holder = open(held_device.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  Ran r = Tool({"ports"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("COM2  " + free_device.slave_path()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("free"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COM5  " + held_device.slave_path()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("in use"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("COM1 "), std::string::npos) << r.out;

  r = Tool({"--json", "ports"});
  const JValue j = ParseJsonOrFail(r.out);
  const auto& ports = Get<std::vector<JValue>>(j["ports"]);
  ASSERT_EQ(ports.size(), 2u) << r.out;
  EXPECT_EQ(Get<double>(ports[0]["number"]), 2);
  EXPECT_FALSE(Get<bool>(ports[0]["in_use"]));
  EXPECT_EQ(Get<std::string>(ports[0]["path"]), free_device.slave_path());
  EXPECT_EQ(Get<double>(ports[1]["number"]), 5);
  EXPECT_TRUE(Get<bool>(ports[1]["in_use"]));
  close(holder);
}

// brevlink-sim takes the tool's option names; the old ones still work, with
// a note.
TEST_F(CliTool, SimulatorTakesTheToolsOptionNames) {
  SimProcess five({"--equipment", "5"});
  ASSERT_FALSE(five.path().empty());
  EXPECT_EQ(Tool({"--device", five.path(), "--equipment", "5", "status"}).status, 0);
  Ran r = RunProgram(BREVLINK_SIM_PATH, {"--device", "5", "--rate", "0", "--no-such-option", "x"}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--device is now --equipment"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--rate is now --baud"), std::string::npos) << r.err;
}

// Ctrl-C during a write: the tool stops at its next frame, closes the port,
// says how many bytes the device acknowledged and where to resume, and exits
// with 130; those bytes are on the device.
TEST_F(CliTool, InterruptedTransferSaysHowFarItGot) {
  SimProcess sim({"--baud", "9600"});
  ASSERT_FALSE(sim.path().empty());
  const std::string in = WriteRandomFile("in.bin", 4096, 21);
  // --no-resume: the plain copy's count of acknowledged chunks (the
  // resilient write counts nothing of a piece checked late that ended early).
  LiveTool tool({"--device", sim.path(), "--baud", "9600", "--progress", "write", "--no-resume", "--location", "1",
                 "--address", "0x100", in});
  // Blocks until the bar shows a chunk on its way.
  ASSERT_TRUE(tool.ReadUntil(true, "768/4096 bytes")) << tool.err();
  EXPECT_EQ(tool.Stop(SIGINT), 130) << tool.err();
  const std::string& err = tool.err();
  const std::string marker = "interrupted: ";
  const size_t at = err.find(marker);
  ASSERT_NE(at, std::string::npos) << err;
  const int64_t confirmed = std::stoll(err.substr(at + marker.size()));
  EXPECT_GE(confirmed, 512);
  EXPECT_LT(confirmed, 4096);
  char resume[64];
  std::snprintf(resume, sizeof resume, "resume from address 0x%04llX", static_cast<long long>(0x100 + confirmed));
  EXPECT_NE(err.find(std::string(" of 4096 bytes acknowledged by the device; ") + resume), std::string::npos) << err;
  EXPECT_NE(err.find(" --skip " + std::to_string(confirmed) + "\n"), std::string::npos) << err;

  const std::string back = dir_.File("back.bin");
  Ran r = Tool({"--device", sim.path(), "--baud", "9600", "read", "--location", "1", "--address", "0x100", "--length",
                std::to_string(confirmed), "--output", back});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileText(back), ReadFileText(in).value_or("").substr(0, static_cast<size_t>(confirmed)));
}

// watch prints the report when it changes (here the device counts CRC
// errors of a noisy line) and ends cleanly on Ctrl-C.
TEST_F(CliTool, WatchPrintsChangesUntilInterrupted) {
  SimProcess noisy({"--rx-corrupt", "0.02", "--seed", "5"});
  ASSERT_FALSE(noisy.path().empty());
  LiveTool tool({"--device", noisy.path(), "watch", "--interval", "50"});
  ASSERT_TRUE(tool.ReadUntil(false, "error count 0 (first frame 0, last 0), UART code 0")) << tool.out();
  ASSERT_TRUE(tool.ReadUntil(false, "error count 1 (first frame ")) << tool.out();
  EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.err();
  EXPECT_NE(tool.out().find("; port closed\n"), std::string::npos) << tool.out();
  // One line per change: no two equal lines in a row.
  std::vector<std::string> reports;
  std::istringstream lines(tool.out());
  for (std::string l; std::getline(lines, l);)
    if (l.size() > 14 && l.find("error count") != std::string::npos) reports.push_back(l.substr(14));
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_NE(reports[i], reports[i - 1]);

  // Each poll is a request of its own, not a retry of the one before.
  SimProcess clean;
  LiveTool quiet_line({"--device", clean.path(), "--progress", "--trace", "watch", "--interval", "50"});
  const std::string poll = " >  13  AA 00 01 41 ";
  ASSERT_TRUE(quiet_line.ReadUntil(true, poll, 4)) << quiet_line.err();
  EXPECT_EQ(quiet_line.Stop(SIGINT), 0);
  EXPECT_EQ(quiet_line.err().find("retry"), std::string::npos) << quiet_line.err();
}

// The device's memory changes when a read arrives, before the device has
// answered it: the trace is called on the serving thread, under the
// simulator's lock, before the frame is executed. Changed once, the verify
// writes the differing chunk again and succeeds; changed at every read, the
// difference persists past the resume limit and the tool exits with 3.
struct VerifyRun {
  int status = -1;
  JValue json;
  int reads = 0;
};

VerifyRun VerifyAgainstChangingMemory(bool every_read) {
  TempDir dir;
  ScopedEnv env;
  env.Set("BREVLINK_SETTINGS", dir.File("settings.ini"));
  env.Set("BREVLINK_COM99", std::nullopt);  // the tool maps --device there
  sim::DeviceModel* model = nullptr;
  VerifyRun run;
  sim::SimulatorOptions options;
  options.line.rate = 0;
  options.trace = [&](const char* direction, uint8_t, const sim::Bytes& f) {
    if ((run.reads > 0 && !every_read) || model == nullptr || std::string_view(direction) != "rx") return;
    if (f.size() > 3 && (f[3] & 0xE0) == 0x40 && (f[3] & 0x01) == 0) {  // a plain read
      const uint8_t changed[] = {0x22};
      model->Poke(2, 0x500 + 1020, changed);
      ++run.reads;
    }
  };
  sim::PtySimulator device(options);
  device.Start();
  device.WithDevice([&](sim::DeviceModel& m) { model = &m; });
  std::string bytes(1024, '\x11');
  std::ofstream(dir.File("in.bin"), std::ios::binary) << bytes;

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  run.status = cli::Run({"--device", device.slave_path(), "--json", "write", "--location", "2", "--address", "0x500",
                         "--verify", "--resume", "2", dir.File("in.bin")},
                        out, err);
  device.Stop();
  std::rewind(out);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  std::fclose(err);
  run.json = ParseJsonOrFail(text);
  return run;
}

TEST(CliToolInProcess, VerifyWritesAChangedChunkAgain) {
  const VerifyRun run = VerifyAgainstChangingMemory(false);
  ASSERT_EQ(run.reads, 1);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Get<bool>(run.json["verified"]));
  // Only the chunk that differed.
  EXPECT_EQ(Get<double>(run.json["line"]["chunks_written_again"]), 1);
}

TEST(CliToolInProcess, VerifyFindsAPersistingDifferenceAndExitsWith3) {
  const VerifyRun run = VerifyAgainstChangingMemory(true);
  // Read frames of the first read-back and of the rounds of mending after it.
  EXPECT_GT(run.reads, 5);
  EXPECT_EQ(run.status, 3);
  EXPECT_FALSE(Get<bool>(run.json["verified"]));
  EXPECT_EQ(Get<double>(run.json["first_difference"]), 0x500 + 1020);
  EXPECT_EQ(Get<double>(run.json["resume_address"]), 0x500 + 1020);
}

}  // namespace
}  // namespace brevlink::cli
