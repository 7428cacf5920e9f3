// The brevlink tool end to end: the real executable against the simulator,
// through pseudo-terminals, checking output, files and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <variant>

#include "cli/app.h"
#include "sim/pty_simulator.h"
#include "support/scoped_env.h"

extern char** environ;

namespace brevlink::cli {
namespace {

using test::ReadFileText;
using test::ScopedEnv;
using test::TempDir;

// ---- A strict JSON reader, enough to check that the output parses and to
// look at its members.
struct JValue {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<JValue>, std::map<std::string, JValue>> v;
  const JValue& operator[](const std::string& k) const {
    static const JValue none;
    const auto* m = std::get_if<std::map<std::string, JValue>>(&v);
    if (!m) return none;
    auto it = m->find(k);
    return it == m->end() ? none : it->second;
  }
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  // The single value of the text (trailing whitespace allowed); nothing when malformed.
  std::optional<JValue> ReadDocument() {
    JValue v;
    if (!Value(v)) return std::nullopt;
    Ws();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool Lit(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool String(std::string& out) {
    if (s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k)
            if (!isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          out += '?';
          i_ += 4;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return false;
        } else {
          out += e == 'n' ? '\n' : e;
        }
      } else {
        out += static_cast<char>(c);
      }
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool Value(JValue& out) {
    Ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      std::map<std::string, JValue> m;
      Ws();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        out.v = m;
        return true;
      }
      for (;;) {
        Ws();
        std::string k;
        if (i_ >= s_.size() || !String(k)) return false;
        Ws();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        if (!Value(m[k])) return false;
        Ws();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_++] != '}') return false;
        out.v = std::move(m);
        return true;
      }
    }
    if (c == '[') {
      ++i_;
      std::vector<JValue> a;
      Ws();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        out.v = a;
        return true;
      }
      for (;;) {
        a.emplace_back();
        if (!Value(a.back())) return false;
        Ws();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_++] != ']') return false;
        out.v = std::move(a);
        return true;
      }
    }
    if (c == '"') {
      std::string str;
      if (!String(str)) return false;
      out.v = std::move(str);
      return true;
    }
    if (Lit("true")) return out.v = true, true;
    if (Lit("false")) return out.v = false, true;
    if (Lit("null")) return out.v = nullptr, true;
    size_t used = 0;
    try {
      out.v = std::stod(s_.substr(i_), &used);
    } catch (...) {
      return false;
    }
    i_ += used;
    return used > 0;
  }
  const std::string& s_;
  size_t i_ = 0;
};

JValue ParseJsonOrFail(const std::string& text) {
  auto v = JsonReader(text).ReadDocument();
  EXPECT_TRUE(v.has_value()) << "not JSON: " << text;
  return v.value_or(JValue{});
}

template <typename T>
T Get(const JValue& v) {
  const T* p = std::get_if<T>(&v.v);
  EXPECT_NE(p, nullptr);
  return p ? *p : T{};
}

// ---- Running programs.
struct Ran {
  int status = -1;
  std::string out, err;
};

Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
  const std::string out_path = dir.File("stdout"), err_path = dir.File("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Ran r;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = ReadFileText(out_path).value_or("");
  r.err = ReadFileText(err_path).value_or("");
  return r;
}

// One brevlink-sim process, unpaced, for the length of a test.
class SimProcess {
 public:
  SimProcess() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string prog = BREVLINK_SIM_PATH, rate = "--rate", zero = "0";
    char* argv[] = {prog.data(), rate.data(), zero.data(), nullptr};
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    // The first line is the terminal's path; it comes once the device serves.
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(fds[0]);
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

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
  Ran w = Tool({"--device", sim.path(), "--progress", "write", "--location", "3", "--address", "0x100", "--verify", in});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.out.find("verified"), std::string::npos) << w.out;
  // The bar comes from the component's progress sink, for both directions.
  EXPECT_NE(w.err.find("\rwrite [########################] 100.0% 3001/3001 bytes"), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("\rread  [########################] 100.0% 3001/3001 bytes"), std::string::npos) << w.err;

  const std::string out = dir_.File("out.bin");
  Ran r = Tool({"--device", sim.path(), "read", "--location", "3", "--address", "256", "--length", "3001",
                "--output", out});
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
      // Past --max-address: the component's range check, before anything is written.
      {{"--device", sim.path(), "write", "--location", "1", "--address", "0xFFF8", "--max-address", "0xFFFF", in},
       1,
       "0x8004001E"},
      {{"--device", sim.path(), "info", "--block", "200"}, 1, "bad PC command"},
      {{"read", "--location", "1", "--address", "0"}, 2, "--length is required"},
      {{"--device", sim.path(), "read", "--location", "1", "--address", "0xFFFF", "--length", "2"}, 2, "out of range"},
      {{"--device", sim.path(), "write", "--location", "1", "--address", "0", dir_.File("absent.bin")},
       2,
       "cannot read"},
      {{"flash"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    Ran r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
  }
  // A failure in JSON: still one object on stdout.
  Ran r = Tool({"--json", "--device", dir_.File("no-such-tty"), "status"});
  EXPECT_EQ(r.status, 1);
  const JValue j = ParseJsonOrFail(r.out);
  EXPECT_FALSE(Get<bool>(j["ok"]));
  EXPECT_EQ(Get<std::string>(j["error"]["hex"]), "0x80042001");
  EXPECT_EQ(Get<std::string>(j["error"]["source"]), "ComPort");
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
  ASSERT_EQ(Tool({"--device", sim.path(), "move", "--location", "4", "--from", "0", "--to", "8", "--length", "32"}).status,
            0);
  const std::string out = dir_.File("moved.bin");
  ASSERT_EQ(Tool({"--device", sim.path(), "read", "--location", "4", "--address", "8", "--length", "32", "--output", out})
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
