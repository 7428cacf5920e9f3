// Environment and file-system scaffolding for tests of the serial link: a
// temporary folder removed at the end, and environment variables set for a
// scope (BREVLINK_SETTINGS, BREVLINK_COM<n>) and restored afterwards, so
// that no test touches the user's own settings or the machine's ports.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brevlink::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Sets `name` (an empty optional unsets it) until the scope ends.
  void Set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole text of a file; nothing when it does not exist.
std::optional<std::string> ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

}  // namespace brevlink::test
