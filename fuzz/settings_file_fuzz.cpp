// The settings file on any content: read two keys of the port's section and
// one of another, store one, read them again.
//
// Input: byte 0 the length of the value to store, that many bytes of value,
// the rest the file's content.
//
// What must hold: every failure is 8060 (unreadable) or 8061 (unwritable); a
// file that cannot be read is refused for writing too and left as it was; a
// value with a line break is refused and changes nothing; after a store the
// key reads back as stored (less the blanks at its ends), the other keys read
// as before, and the file still parses.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace {

using brevlink::SettingsStore;

// The file lives in a folder of its own, removed with its contents when the
// run ends normally.
struct ScratchFolder {
  std::string dir;
  ScratchFolder() {
    char name[] = "/tmp/brevlink-fuzz-settings-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    dir = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const std::string& FilePath() {
  static const ScratchFolder folder;
  static const std::string path = [] {
    std::string p = folder.dir + "/settings.ini";
    ::setenv("BREVLINK_SETTINGS", p.c_str(), 1);
    return p;
  }();
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

struct Read {
  bool failed = false;
  std::optional<std::string> port, settings, other;
};

Read ReadKeys() {
  Read r;
  try {
    r.port = SettingsStore::Get(brevlink::kUserSection, brevlink::kKeyCommunicationPort);
    r.settings = SettingsStore::Get(brevlink::kUserSection, brevlink::kKeyComPortSettings);
    r.other = SettingsStore::Get("Ports", "COM1");
  } catch (const brevlink::RuntimeError& e) {
    FUZZ_CHECK(e.number() == brevlink::kErrSettingsUnreadable);
    r.failed = true;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& path = FilePath();
  const size_t vlen = std::min<size_t>(data[0], size - 1);
  const std::string value(reinterpret_cast<const char*>(data + 1), vlen);
  const std::string content(reinterpret_cast<const char*>(data + 1 + vlen), size - 1 - vlen);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  const Read before = ReadKeys();
  bool stored = false;
  try {
    SettingsStore::Put(brevlink::kUserSection, brevlink::kKeyCommunicationPort, value);
    stored = true;
  } catch (const brevlink::RuntimeError& e) {
    FUZZ_CHECK(e.number() == brevlink::kErrSettingsUnreadable || e.number() == brevlink::kErrSettingsUnwritable);
  }
  const bool line_break = value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos;
  if (before.failed || line_break) {
    FUZZ_CHECK(!stored);
    FUZZ_CHECK(ReadAll(path) == content);
    return 0;
  }
  FUZZ_CHECK(stored);
  const Read after = ReadKeys();
  FUZZ_CHECK(!after.failed);
  FUZZ_CHECK(after.port && *after.port == Trimmed(value));
  FUZZ_CHECK(after.settings == before.settings);
  FUZZ_CHECK(after.other == before.other);
  return 0;
}
