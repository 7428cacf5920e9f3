#include "serial/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "shell/runtime_error.h"

namespace brevlink {

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool IsSection(const std::string& line, std::string* name) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  if (name) *name = Trim(t.substr(1, t.size() - 2));
  return true;
}

// "key=value" (comments start with ; or #).
bool IsKey(const std::string& line, std::string* key, std::string* value) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  const auto eq = t.find('=');
  if (eq == std::string::npos) return false;
  if (key) *key = Trim(t.substr(0, eq));
  if (value) *value = Trim(t.substr(eq + 1));
  return true;
}

std::vector<std::string> ReadLines(const std::string& path, bool* exists) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  *exists = static_cast<bool>(in);
  if (!in) {
    if (errno != ENOENT) Raise(kErrSettingsUnreadable, "cannot read " + path);
    return lines;
  }
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  if (in.bad()) Raise(kErrSettingsUnreadable, "cannot read " + path);
  return lines;
}

void MakeParents(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Raise(kErrSettingsUnwritable, "cannot create " + dir);
  }
}

}  // namespace

std::string SettingsStore::Path() {
  if (const char* p = std::getenv("BREVLINK_SETTINGS"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    Raise(kErrSettingsUnreadable, "no HOME for the settings file");
  }
  return base + "/" + kAppName + "/settings.ini";
}

std::optional<std::string> SettingsStore::Get(const std::string& section, const std::string& key) {
  bool exists = false;
  const auto lines = ReadLines(Path(), &exists);
  std::string current, k, v;
  for (const auto& line : lines) {
    if (IsSection(line, &current)) continue;
    if (current == section && IsKey(line, &k, &v) && k == key) return v;
  }
  return std::nullopt;
}

void SettingsStore::Put(const std::string& section, const std::string& key, const std::string& value) {
  const std::string path = Path();
  bool exists = false;
  auto lines = ReadLines(path, &exists);
  std::string current, k;
  bool in_section = false, done = false;
  size_t section_end = lines.size();
  bool section_found = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name;
    if (IsSection(lines[i], &name)) {
      if (in_section) {
        section_end = i;
        break;
      }
      in_section = (name == section);
      if (in_section) section_found = true;
      continue;
    }
    if (in_section && IsKey(lines[i], &k, nullptr) && k == key) {
      lines[i] = key + "=" + value;
      done = true;
    }
  }
  if (!done) {
    if (section_found) {
      // after the last non-blank line of the section
      size_t at = section_end;
      while (at > 0 && Trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value);
    } else {
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + section + "]");
      lines.push_back(key + "=" + value);
    }
  }

  MakeParents(path);
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Raise(kErrSettingsUnwritable, "cannot write " + tmp);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  size_t off = 0;
  bool ok = true;
  while (off < text.size()) {
    const ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    off += static_cast<size_t>(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    Raise(kErrSettingsUnwritable, "cannot write " + path);
  }
}

}  // namespace brevlink
