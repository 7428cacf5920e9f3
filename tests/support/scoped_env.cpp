/*
 * Gives tests a temporary folder and environment changes that are undone when their objects are
 * destroyed, plus whole-file reading and writing. On Windows, local functions take the POSIX
 * names, so the classes below are written once for both platforms.
 */
#include "tests/support/scoped_env.h"

#ifdef _WIN32
#include <io.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brevlink::test {

namespace {
#ifdef _WIN32
// Windows has no mkdtemp, setenv or unsetenv; _putenv_s with an empty value
// removes the variable.
char* mkdtemp(char* tmpl) {
  if (_mktemp_s(tmpl, std::strlen(tmpl) + 1) != 0) return nullptr;
  return std::filesystem::create_directory(tmpl) ? tmpl : nullptr;
}
void setenv(const char* name, const char* value, int) { _putenv_s(name, value); }
void unsetenv(const char* name) { _putenv_s(name, ""); }
#else
using ::mkdtemp;
using ::setenv;
using ::unsetenv;
#endif
}  // namespace

TempDir::TempDir() {
  // mkdtemp overwrites the X's in this buffer, so the string becomes the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "brevlink-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, remove_all does not throw on file-system errors, which would end the
  // program from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  // The pointer from getenv may not survive the change below, so the old value is copied first.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  // Newest first matters when a name was set twice: an unset variable set to "1" and then "2"
  // saves nothing and then "1", so undoing in reverse restores "1" and finally unsets it.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

std::optional<std::string> ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace brevlink::test
