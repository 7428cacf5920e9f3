#include "serial/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "shell/runtime_error.h"

namespace brevlink {

namespace {

std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Section and key names compare without regard to ASCII case, as INI files
// of the platform the store comes from do.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One line of the file: a section header (a comment may follow it), a
// key=value line, or anything else (blank lines, comments, free text), which
// is passed over when reading and kept byte for byte when the file is
// rewritten.
struct Line {
  enum Kind { Other, Section, Key } kind = Other;
  std::string_view name;   // section or key
  std::string_view value;  // key only
};

// The byte-order mark that editors on Windows put before the first line.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsComment(std::string_view raw) {
  const std::string_view t = Trim(raw);
  return !t.empty() && (t[0] == ';' || t[0] == '#');
}

Line Parse(std::string_view raw) {
  const std::string_view t = Trim(raw);
  Line out;
  if (t.empty() || t[0] == ';' || t[0] == '#' || raw.find('\0') != std::string_view::npos) return out;
  if (t[0] == '[') {
    const auto close = t.find(']');
    if (close == std::string_view::npos) return out;
    const std::string_view after = Trim(t.substr(close + 1));
    if (!after.empty() && after[0] != ';' && after[0] != '#') return out;
    const std::string_view name = Trim(t.substr(1, close - 1));
    if (name.empty()) return out;
    out.kind = Line::Section;
    out.name = name;
    return out;
  }
  const auto eq = t.find('=');
  if (eq == std::string_view::npos || Trim(t.substr(0, eq)).empty()) return out;
  out.kind = Line::Key;
  out.name = Trim(t.substr(0, eq));
  out.value = Trim(t.substr(eq + 1));
  return out;
}

// The kind of a file that is not a regular one, for messages.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

struct FileText {
  bool exists = false;
  std::string text;
  mode_t mode = 0600;
};

FileText ReadFile(const std::string& path) {
  FileText f;
  int fd;
  // Without blocking: opening a FIFO for reading would wait for a writer.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return f;  // absent; a write creates it or fails there
    Raise(kErrSettingsUnreadable, path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Raise(kErrSettingsUnreadable, path + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    Raise(kErrSettingsUnreadable, path + " is " + KindOf(st.st_mode) + ", not a regular file");
  }
  f.exists = true;
  f.mode = st.st_mode & 07777;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      f.text.append(buf, static_cast<size_t>(r));
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      Raise(kErrSettingsUnreadable, path + ": " + std::strerror(err));
    }
  }
  ::close(fd);
  return f;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<Line> ParseAll(const std::vector<std::string_view>& lines) {
  std::vector<Line> parsed(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i == 0 && line.substr(0, kBom.size()) == kBom) line.remove_prefix(kBom.size());
    parsed[i] = Parse(line);
  }
  return parsed;
}

// The line (from 1) of `key` in `section`, 0 when absent.
size_t LineOf(const std::vector<Line>& parsed, const std::string& section, const std::string& key) {
  bool in_section = false;
  for (size_t i = 0; i < parsed.size(); ++i) {
    const Line& l = parsed[i];
    if (l.kind == Line::Section)
      in_section = SameName(l.name, section);
    else if (in_section && l.kind == Line::Key && SameName(l.name, key))
      return i + 1;
  }
  return 0;
}

void MakeParents(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      Raise(kErrSettingsUnwritable, "cannot create " + dir + ": " + std::strerror(errno));
  }
}

// A store reached through a symbolic link is rewritten where the link points,
// so that the link stays.
std::string WriteTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    Raise(kErrSettingsUnwritable, "cannot follow " + path + ": " + std::strerror(errno));
  return resolved;
}

// The folder part of `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A temporary of the store's own pattern: the file's name, a dot and the six
// letters or digits that mkostemp puts in.
bool IsTemporaryOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 7 || name.substr(0, base.size()) != base || name[base.size()] != '.') return false;
  for (const char c : name.substr(base.size() + 1))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Removes temporaries that a writer killed before its rename left behind. A
// writer holds a lock on its temporary until the rename, so one that can be
// locked has no writer any more.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (!IsTemporaryOf(e->d_name, base)) continue;
    const std::string stale = folder + "/" + e->d_name;
    const int fd = ::open(stale.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(stale.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

void WriteAtomically(const std::string& path, const std::string& text, mode_t mode) {
  MakeParents(path);
  RemoveStaleTemporaries(path);
  std::string tmpl = path + ".XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) Raise(kErrSettingsUnwritable, "cannot write " + path + ": " + std::strerror(errno));
  // Held until the rename: a later write tells a live temporary from a stale one by it.
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, mode) == 0;
  size_t off = 0;
  while (ok && off < text.size()) {
    const ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      off += static_cast<size_t>(w);
  }
  int err = ok ? 0 : errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(tmpl.c_str());
    Raise(kErrSettingsUnwritable, "cannot write " + path + ": " + std::strerror(err));
  }
  // Make the rename itself durable.
  const std::string dir = FolderOf(path);
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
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

void SettingsStore::Check() { (void)ReadFile(Path()); }

std::optional<std::string> SettingsStore::Get(const std::string& section, const std::string& key) {
  const FileText file = ReadFile(Path());
  const auto lines = SplitLines(file.text);
  const auto parsed = ParseAll(lines);
  const size_t at = LineOf(parsed, section, key);
  if (at == 0) return std::nullopt;
  return std::string(parsed[at - 1].value);
}

std::string SettingsStore::Where(const std::string& section, const std::string& key) {
  const std::string path = Path();
  const FileText file = ReadFile(path);
  const size_t at = LineOf(ParseAll(SplitLines(file.text)), section, key);
  return at == 0 ? path : path + ", line " + std::to_string(at);
}

void SettingsStore::Put(const std::string& section, const std::string& key, const std::string& value) {
  const std::string path = Path();
  for (const std::string* s : {&section, &key, &value})
    if (s->find_first_of("\r\n") != std::string::npos || s->find('\0') != std::string::npos)
      Raise(kErrSettingsUnwritable, "a setting cannot hold a line break");

  const std::string target = WriteTarget(path);
  const FileText file = ReadFile(target);
  const auto lines = SplitLines(file.text);
  const auto parsed = ParseAll(lines);
  const bool crlf = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r';
  const std::string eol = crlf ? "\r\n" : "\n";
  const std::string entry = key + "=" + value;

  // Where the entry goes: over the key, or after the section's last
  // non-blank line, or in a new section at the end.
  std::optional<size_t> replace, insert_after;
  bool in_section = false;
  for (size_t i = 0; i < parsed.size() && !replace; ++i) {
    if (parsed[i].kind == Line::Section) {
      in_section = SameName(parsed[i].name, section);
      if (in_section) insert_after = i;
    } else if (in_section) {
      if (parsed[i].kind == Line::Key && SameName(parsed[i].name, key))
        replace = i;
      else if (parsed[i].kind == Line::Key || IsComment(lines[i]))
        insert_after = i;
    }
  }

  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (replace && *replace == i) {
      if (i == 0 && lines[0].substr(0, kBom.size()) == kBom) text += kBom;
      text += entry + eol;
      continue;
    }
    text += lines[i];
    if (i + 1 < lines.size() || file.text.back() == '\n')
      text += '\n';
    else
      text += eol;  // the last line gets an end now that more may follow
    if (!replace && insert_after && *insert_after == i) text += entry + eol;
  }
  if (!replace && !insert_after) {
    if (!lines.empty() && !Trim(lines.back()).empty()) text += eol;
    text += "[" + section + "]" + eol + entry + eol;
  }
  WriteAtomically(target, text, file.exists ? file.mode : 0600);
}

}  // namespace brevlink
