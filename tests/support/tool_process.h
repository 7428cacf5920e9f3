// The tool and the simulator as processes of their own, for end-to-end tests
// (the paths come from the build: BREVLINK_TOOL_PATH, BREVLINK_SIM_PATH).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

extern char** environ;

namespace brevlink::test {

// ---- Running programs.
struct Ran {
  int status = -1;
  std::string out, err;
};

inline Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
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
  explicit SimProcess(std::vector<std::string> extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> all = {BREVLINK_SIM_PATH, "--baud", "0"};
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, all[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fds[0];
    // The first line is the terminal's path; it comes once the device serves.
    path_ = NextLine();
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  const std::string& path() const { return path_; }
  // The next line it prints ("unplugged", a new terminal's path), waiting
  // for it; empty when it ended.
  std::string NextLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Signal(int sig) const { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
};

// The tool running while the test watches its output as it comes: stdout
// and stderr are pipes, read with blocking reads until a text shows.
class LiveTool {
 public:
  explicit LiveTool(const std::vector<std::string>& args) {
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_adddup2(&fa, e[1], 2);
    for (int fd : {o[0], o[1], e[0], e[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> all = {BREVLINK_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, all[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(o[1]);
    close(e[1]);
    out_ = o[0];
    err_ = e[0];
  }
  ~LiveTool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  // Reads stdout (or stderr) until `text` came `times` times or the stream
  // ended; true when it came.
  bool ReadUntil(bool from_err, const std::string& text, int times = 1) {
    std::string& got = from_err ? err_text_ : out_text_;
    auto count = [&] {
      int n = 0;
      for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) ++n;
      return n;
    };
    char c;
    while (count() < times && read(from_err ? err_ : out_, &c, 1) == 1) got += c;
    return count() >= times;
  }
  // Sends `sig`, reads both streams to their end and gives the exit status.
  int Stop(int sig) {
    kill(pid_, sig);
    ReadUntil(false, std::string(1, '\0'));
    ReadUntil(true, std::string(1, '\0'));
    int ws = 0;
    waitpid(pid_, &ws, 0);
    pid_ = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
};

}  // namespace brevlink::test
