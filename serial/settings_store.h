// The per-user settings store: an INI file, $BREVLINK_SETTINGS if set, else
// $XDG_CONFIG_HOME/Brevlink/settings.ini (~/.config when XDG_CONFIG_HOME is
// unset). Writes are atomic and keep every other section, key and comment;
// a temporary that a killed writer left beside the file is removed by the
// next write. Only a regular file (or none) is a store.
#pragma once

#include <optional>
#include <string>

namespace brevlink {

inline constexpr const char* kAppName = "Brevlink";
inline constexpr const char* kUserSection = "User";
inline constexpr const char* kKeyCommunicationPort = "Communication Port";
inline constexpr const char* kKeyComPortSettings = "ComPort Settings";

class SettingsStore {
 public:
  // The file in use, by the rules above.
  static std::string Path();
  // Reads the file in use as Get does, without looking anything up: fails
  // with a RuntimeError whose text names the file when it cannot be read. An
  // absent file is fine.
  static void Check();
  // The value of `key` in `section`, or nothing when the file, section or key
  // is absent. A file that cannot be read fails with a RuntimeError. Lines
  // that are no section header and no key=value (free text, a comment) are
  // passed over; a byte-order mark before the first line is allowed, and so
  // is a comment after a section header.
  static std::optional<std::string> Get(const std::string& section, const std::string& key);
  // Where `key` of `section` is set, for a message about its value: the
  // file and its line ("PATH, line N"), or the file alone when it is not.
  static std::string Where(const std::string& section, const std::string& key);
  // Sets `key` in `section`, creating the folder, file and section as needed.
  // Fails with a RuntimeError; the old file is never truncated.
  static void Put(const std::string& section, const std::string& key, const std::string& value);
};

}  // namespace brevlink
