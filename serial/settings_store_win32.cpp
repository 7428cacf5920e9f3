// The per-user settings store on Windows: the registry key that the
// platform's own per-user settings functions of automation hosts use,
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<application>\<section>,
// one text value (REG_SZ) per key. The port map's section "Ports" lives
// there too.
#include <windows.h>

#include <string>

#include "serial/settings_store.h"
#include "serial/win32_text.h"
#include "shell/runtime_error.h"

namespace brevlink {

namespace {

// Ends in a backslash so that KeyOf() and Path() can append the application name directly.
constexpr const wchar_t* kRoot = L"Software\\VB and VBA Program Settings\\";

// Section "User" gives Software\VB and VBA Program Settings\Brevlink\User, relative to
// HKEY_CURRENT_USER.
std::wstring KeyOf(const std::string& section) {
  return kRoot + WideFromUtf8(kAppName) + L"\\" + WideFromUtf8(section);
}

// System messages end in a period and a line break, which are stripped so the number can follow on
// the same line. When the system has no text for the code, n is 0 and the word "error" stands in.
std::string Why(LSTATUS rc) {
  char buf[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(rc), 0, buf, sizeof buf, nullptr);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return (text.empty() ? "error" : text) + " (Windows error " + std::to_string(rc) + ")";
}

}  // namespace

std::string SettingsStore::Path() { return "HKEY_CURRENT_USER\\" + Utf8FromWide(kRoot) + kAppName; }

std::string SettingsStore::Where(const std::string& section, const std::string& key) {
  return Path() + "\\" + section + ", value \"" + key + "\"";
}

// Nothing is probed here: an absent key is a normal state, and Get() raises other failures when it
// reads.
void SettingsStore::Check() {}

std::optional<std::string> SettingsStore::Get(const std::string& section, const std::string& key) {
  const std::wstring sub = KeyOf(section);
  const std::wstring name = WideFromUtf8(key);
  DWORD type = 0;
  DWORD size = 0;
  // The null buffer asks for the size alone, in bytes. RRF_RT_REG_SZ makes the call refuse values
  // of other types.
  LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, sub.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
  // A value of another type is not one of ours; the text functions see none either.
  if (rc == ERROR_UNSUPPORTED_TYPE) return std::nullopt;
  // The first pass judges the size query, later ones the read before. A value that grew between
  // two calls gives ERROR_MORE_DATA and its new size, so the next pass retries with a larger
  // buffer.
  for (;;) {
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
      Raise(kErrSettingsUnreadable, Where(section, key) + ": " + Why(rc));
    // Bytes become characters, with one to spare: a size of 8 gives 5 characters, and the next
    // line passes 10 bytes as the capacity.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = ::RegGetValueW(HKEY_CURRENT_USER, sub.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, value.data(), &size);
    if (rc == ERROR_SUCCESS) {
      // The size now counts the bytes read, terminator included. "COM" comes back as 8 bytes, so 4
      // characters, and the loop below drops the final NUL.
      value.resize(size / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      return Utf8FromWide(value);
    }
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;  // removed meanwhile
  }
}

void SettingsStore::Put(const std::string& section, const std::string& key, const std::string& value) {
  if (value.find('\0') != std::string::npos) Raise(kErrSettingsUnwritable, "a setting cannot hold a NUL byte");
  HKEY h = nullptr;
  // Opens the key if it exists and otherwise creates it with any missing parents.
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, KeyOf(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) Raise(kErrSettingsUnwritable, Where(section, key) + ": " + Why(rc));
  const std::wstring w = WideFromUtf8(value);
  // The size is in bytes and must include the terminating NUL: "AB" is stored as 6 bytes.
  rc = ::RegSetValueExW(h, WideFromUtf8(key).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(h);
  // Checked after the close, so that raising does not leave the key open.
  if (rc != ERROR_SUCCESS) Raise(kErrSettingsUnwritable, Where(section, key) + ": " + Why(rc));
}

}  // namespace brevlink
