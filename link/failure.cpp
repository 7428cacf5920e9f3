/*
 * Words failures for a person: what happened, what it means and what to do next. FormatFailure
 * puts the message together and asks MeaningOf and DefaultHint for what the Failure does not say,
 * both of which rest on the failure table. Shown makes outside values such as paths readable
 * within a sentence, and the settings hint depends on the environment at the time of the call.
 */
#include "link/failure.h"

#include <cstdio>
#include <cstdlib>

#include "link/failure_table.h"
#include "protocol/exchange_support.h"
#include "serial/serial_errors.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink {

std::string HexOf(int32_t number) {
  char buf[16];
  // The cast shows a negative number as its 32 bits: -1 becomes 0xFFFFFFFF.
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<uint32_t>(number));
  return buf;
}

std::string MeaningOf(int32_t number) {
  if (const FailureRow* row = FindFailureRow(number)) return std::string(row->sentence);
  // Reached only by numbers without a row, so a specific sentence wins over this general one for
  // 8001 to 8063.
  if (number > 8000 && number <= 8063) return "serial link error (see docs/errors.md)";
  return "unknown error number";
}

std::string DefaultHint(int32_t number) {
  // The settings file's hint names the file in use.
  if (number == kErrSettingsUnreadable || number == kErrSettingsUnwritable) return SettingsFileHint();
#ifdef _WIN32
  // Windows has no device groups: a port it refuses belongs to another session or a service.
  if (number == kErrSerialAccessDenied) return "Windows refuses this user the port: is it another session's?";
#endif
  const FailureRow* row = FindFailureRow(number);
  return row ? std::string(row->what_to_do) : std::string();
}

// Besides the three numbers, the wording decides: a description containing "may " counts as
// possibly sent. Rewording such a description changes the result.
bool MayHaveReachedTheDevice(const Failure& f) {
  return f.number == kErrAnswerTimeOut || f.number == kErrBadAnswerFrame || f.number == kErrOtherRequest ||
         f.description.find("may ") != std::string::npos;
}

// Starts with a semicolon because it continues a sentence.
std::string ReadStatusFirst() {
  return "; ask it with 'brevlink status' (and look at what it runs) before running the command again";
}

std::string FormatFailure(const Failure& f) {
  std::string out = f.context.empty() ? "" : f.context + ": ";
  out += "error " + HexOf(f.number) + " (" + std::to_string(f.number) + ")";
  if (!f.source.empty()) out += " from " + f.source;
  out += ": " + MeaningOf(f.number);
  // A description of one word is the name of the component's routine, which
  // tells the user nothing; sentences (the settings store's) say why.
  if (f.description.find(' ') != std::string::npos) out += " [" + f.description + "]";
  out += "\n";
  // The failure's own hint wins over the table's. If both are empty, the hint line is left out.
  const std::string hint = f.hint.empty() ? DefaultHint(f.number) : f.hint;
  if (!hint.empty()) out += "  hint: " + hint + "\n";
  if (!f.next.empty()) out += "  go on with: " + f.next + "\n";
  return out;
}

std::string Shown(const std::string& value) {
  // An empty value is not plain, so it appears as '' and not as a gap in the sentence.
  bool plain = !value.empty();
  for (const char c : value)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\') plain = false;
  if (plain) return value;
  std::string out = "'";
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // A double quote brings on the quoting but needs no backslash inside single quotes. Bytes from
    // 0x80 up pass unchanged, which keeps UTF-8 names whole.
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      // An escape character, for example, becomes \x1B and cannot act on the terminal.
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string SettingsFileHint() {
#ifdef _WIN32
  return "the settings are the registry key " + SettingsStore::Path() + "; nothing in it was changed";
#else
  std::string path;
  // Finding the path can itself fail, and the user still needs a hint then.
  try {
    path = SettingsStore::Path();
  } catch (const RuntimeError&) {
    return "set BREVLINK_SETTINGS to the settings file to use (no HOME is set)";
  }
  const char* env = std::getenv("BREVLINK_SETTINGS");
  // An empty BREVLINK_SETTINGS is not named as the origin of the path.
  return "the settings file in use is " + Shown(path) + (env && *env ? " (from BREVLINK_SETTINGS)" : "") +
         "; nothing in it was changed";
#endif
}

}  // namespace brevlink
