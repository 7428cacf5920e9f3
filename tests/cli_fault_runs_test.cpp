// The tool on a line that spoils bytes: a few seeded runs of
// scripts/cli-fault-runs.py, each checked against the simulator's own dump of
// the device. No write, read, move or exec may exit 0 with wrong memory or
// output; a failure the tool reports is fine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace {

struct Ran {
  int status = -1;
  std::string out;
};

Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int ws = ::pclose(p);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(CliFaultRuns, NoCommandExitsZeroWithWrongMemoryOrOutput) {
  const auto script = std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts" / "cli-fault-runs.py";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;
  // Spoilt bytes, not lost ones: a spoilt frame is answered at once, so that
  // retries and failures come quickly. The device on a shared line ignores a
  // spoilt frame that names another device, which the host sees as a frame
  // lost whole.
  const Ran r = Shell("/usr/bin/python3 " + Quoted(script.string()) + " --tool " + Quoted(BREVLINK_TOOL_PATH) +
                      " --sim " + Quoted(BREVLINK_SIM_PATH) +
                      " --first-seed 5 --seeds 3 --classes corrupt-1e-2 corrupt-1e-3/shared --max-length 600 --jobs 8");
  EXPECT_EQ(r.status, 0) << r.out;
  std::smatch m;
  const std::string& out = r.out;
  ASSERT_TRUE(std::regex_search(
      out, m, std::regex(R"(total: (\d+) runs, (\d+) ok, (\d+) failed \(reported\), (\d+) bad, (\d+) odd)")))
      << out;
  EXPECT_EQ(m[4], "0") << out;
  EXPECT_EQ(m[5], "0") << out;
  // The line must have been bad enough to make some commands fail, and good
  // enough for others to succeed: otherwise the runs showed nothing.
  EXPECT_GT(std::stoi(m[2]), 0) << out;
  EXPECT_GT(std::stoi(m[3]), 0) << out;
}

}  // namespace
