// Running the brevlink tool and the simulator as processes in the cli_*
// tests, and reading the tool's JSON. The tests that include it are given
// BREVLINK_TOOL_PATH and BREVLINK_SIM_PATH by cli/CMakeLists.txt.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/scoped_env.h"

// POSIX leaves it to the program to declare this. The children started below get the test's own
// environment through it.
extern char** environ;

namespace brevlink::cli::tool_test {

using test::ReadFileText;
using test::TempDir;

// ---- A strict JSON reader, enough to check that the output parses and to
// look at its members.
struct JValue {
  // The null type stands first, so a default-constructed JValue is JSON null.
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<JValue>, std::map<std::string, JValue>> v;
  // A missing key, or a value that is no object, gives null instead of failing, so lookups can be
  // chained. A missing member therefore looks the same as one that is explicitly null.
  const JValue& operator[](const std::string& k) const {
    static const JValue none;
    const auto* m = std::get_if<std::map<std::string, JValue>>(&v);
    if (!m) return none;
    auto it = m->find(k);
    return it == m->end() ? none : it->second;
  }
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
};

// Recursive descent over one cursor, i_, which each successful step leaves just behind what it
// read. After a failure the cursor stays where it was, and the whole parse is given up. The text
// is held by reference and must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  // The single value of the text (trailing whitespace allowed); nothing when malformed.
  std::optional<JValue> ReadDocument() {
    JValue v;
    if (!Value(v)) return std::nullopt;
    Ws();
    // Anything left after the value, such as a second value, makes the text malformed.
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Matches a prefix only. In "trueX" the word is taken, and the caller then fails on the X.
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
      // JSON demands that control characters, line breaks included, are escaped inside strings.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k)
            if (!isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          // Only the form of the escape is checked. Its character is replaced by a question mark,
          // so tests can't compare such text exactly.
          out += '?';
          // Leaves the cursor on the last hex digit; the shared increment below steps past it.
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
  // Chooses by the first character after whitespace and calls itself for members and elements.
  bool Value(JValue& out) {
    Ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      std::map<std::string, JValue> m;
      Ws();
      // The empty object is handled apart because the loop insists on a key. That same demand
      // refuses a trailing comma, as in {"a":1,}.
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
        // Parses straight into the map entry, so when a key is repeated the last value wins.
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
      // stod throws when no number starts here or it doesn't fit a double, which counts as
      // malformed. Otherwise used tells how far to move: 4 for "12.5,".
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

// Malformed text fails the test but doesn't stop it; the caller goes on with a null value.
inline JValue ParseJsonOrFail(const std::string& text) {
  auto v = JsonReader(text).ReadDocument();
  EXPECT_TRUE(v.has_value()) << "not JSON: " << text;
  return v.value_or(JValue{});
}

template <typename T>
T Get(const JValue& v) {
  // T must be one of the variant's own types. Numbers are held as double, so ask for Get<double>
  // even for whole numbers.
  const T* p = std::get_if<T>(&v.v);
  EXPECT_NE(p, nullptr);
  return p ? *p : T{};
}

// ---- Running programs.
struct Ran {
  // Stays -1 when the program could not be started.
  int status = -1;
  std::string out, err;
};

// `input`: the file standard input reads from (none when empty).
inline Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& dir,
                      const std::string& input = "") {
  // Each run in the same directory overwrites these two files; their text is copied into the
  // result before returning.
  const std::string out_path = dir.File("stdout"), err_path = dir.File("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!input.empty()) posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which must not change or go away before the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Ran r;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int ws = 0;
  // Waiting first makes sure the program has finished writing before its files are read.
  waitpid(pid, &ws, 0);
  // Death by a signal is given the way shells do it: SIGTERM, 15, becomes 143.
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
    // The test must drop its own write end, or NextLine would never see the end of the pipe after
    // the simulator exits.
    close(fds[1]);
    out_ = fds[0];
    // The first line is the terminal's path; it comes once the device serves.
    path_ = NextLine();
  }
  ~SimProcess() {
    if (pid_ > 0) {
      // The wait blocks until the simulator has ended, and reaps it so that no zombie stays
      // behind.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // A copy would signal the same process and close the same descriptor twice.
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  const std::string& path() const { return path_; }
  // The next line it prints ("unplugged", a new terminal's path), waiting
  // for it; empty when it ended.
  std::string NextLine() {
    // Reading single bytes leaves everything after the line break in the pipe for the next call.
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
    // Runs after the two dup2 actions, so the tool keeps the pipes only as its stdout and stderr.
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
    // A NUL byte isn't expected in the output, so this search reads on to the end of the stream.
    // It comes before waitpid because a tool blocked on a full pipe could not exit.
    ReadUntil(false, std::string(1, '\0'));
    ReadUntil(true, std::string(1, '\0'));
    int ws = 0;
    waitpid(pid_, &ws, 0);
    // Keeps the destructor from signalling a process number that is already reaped and may be in
    // use again.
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

}  // namespace brevlink::cli::tool_test
