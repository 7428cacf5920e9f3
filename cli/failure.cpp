/*
 * Turns failure numbers into text for people and into JSON. MeaningOf and DefaultHint look a
 * number up; FormatFailure and FailureJson combine the answers with what the Failure carries, and
 * a hint set there goes before the default one. Outside Windows, DiagnoseDevice tests a device
 * path step by step and hands the owner and mode to PermissionHint when access is denied. Shown
 * quotes values put into these messages.
 */
#include "cli/failure.h"

#ifndef _WIN32  // the device checks of Windows: cli/diagnose_win32.cpp
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink::cli {

namespace {
// The numbers with the top bit set are negative as int32_t: 0x80040001 becomes -2147221503. Being
// constexpr, the conversion can stand in a case label.
constexpr int32_t N(uint32_t v) { return static_cast<int32_t>(v); }
}  // namespace

std::string HexOf(int32_t number) {
  char buf[16];
  // The cast back to unsigned gives a negative number its eight hex digits, so -2147221503 prints
  // as 0x80040001. With the prefix and the closing zero that takes 11 of the 16 bytes.
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<uint32_t>(number));
  return buf;
}

std::string MeaningOf(int32_t number) {
  switch (number) {
    case N(0x80040001): return "no complete answer within the time-out";
    case N(0x80040007): return "a read's time-out found exactly 16 bytes waiting (a status answer instead of data)";
    case N(0x8004001E): return "the block would go past the highest address allowed";
    case N(0x8004001F): return "bad answer frame: no start byte, incomplete, or CRC refused";
    case N(0x80040020): return "the answer belongs to another request (command code, or a read's location and address)";
    case N(0x80040029): return "the device reports a FLASH erasing or programming error";
    case N(0x8004002A): return "the device reports a bad PC command";
    case N(0x8004002B): return "the device reports no free group";
    case N(0x8004002C): return "the device reports permission denied";
    case N(0x8004002E): return "bytes still waiting after a failed read attempt";
    case N(0x80040030): return "the line is too noisy";
    case N(0x80040031): return "the bytes read back still differ after the resume limit";
    case N(0x80042001): return "the COM port cannot be opened";
    case N(0x80042003): return "the device refused the written frame (nonzero validation byte)";
    case 5: return "invalid procedure call or argument";
    case 18: return "interrupted (Ctrl-C): no further frame was sent";
    case 6: return "overflow: a value does not fit";
    case 9: return "array without bounds, or an index outside them";
    case 11: return "division by zero";
    case 13: return "type mismatch";
    case 91: return "object not set";
    case 429: return "cannot create object: nothing is registered behind the name";
    case 438: return "the object does not have this member";
    case 8002: return "invalid port number: no such device, or not a terminal";
    case 8005: return "port already open";
    case 8010: return "access to the serial device denied";
    case 8011: return "a system call on the serial device failed";
    case 8012: return "the line does not drain: output stalled";
    case 8015: return "the serial device went away";
    case 8018: return "the port is not open";
    case 8020: return "the line settings are refused";
    case 8021: return "invalid property value";
    case 8060: return "the settings file cannot be read";
    case 8061: return "the settings file cannot be written";
    default: break;
  }
  // Catches the numbers 8001 to 8063 that have no case above: 8001 gets this general text, while
  // 8000 and 8064 are unknown.
  if (number > 8000 && number <= 8063) return "serial link error (see docs/errors.md)";
  return "unknown error number";
}

// An empty result means there is no advice for the number, and FormatFailure then leaves out the
// hint line. The texts are fixed except for 8060 and 8061, whose hint is put together at the time
// of the call from the settings path and the environment.
std::string DefaultHint(int32_t number) {
  switch (number) {
    case N(0x80040001):
      return "check the cable, the device number (--equipment) and the line rate (--baud)";
    case N(0x8004001F):
    case N(0x80040020):
      return "garbled answers usually mean a wrong line rate (--baud) or a noisy line";
    case N(0x80040030):
      return "check the cable and its screening, try a lower --baud, or allow more with --resume N";
    case N(0x8004001E):
      return "the file is longer than the room below --max-address";
    case N(0x8004002C):
      return "the location is read-only on the device";
    case 8005:
      return "another program holds the port";
    case 8010:
      return "serial devices usually belong to the dialout group: sudo usermod -aG dialout \"$USER\", then log in again";
    case 8015:
      return "was the adapter unplugged, or the other end of the line closed?";
    case 8020:
      return "check --baud: the rate must be one the system knows (9600, 19200, ..., 115200, 230400, ...)";
    case 8060:
    case 8061:
      return SettingsFileHint();
    default:
      return "";
  }
}

// Builds the text from left to right, leaving out the context, source and hint when they are
// empty. f.next is not part of it.
std::string FormatFailure(const Failure& f) {
  std::string out = f.context.empty() ? "" : f.context + ": ";
  out += "error " + HexOf(f.number) + " (" + std::to_string(f.number) + ")";
  if (!f.source.empty()) out += " from " + f.source;
  out += ": " + MeaningOf(f.number);
  // A description of one word is the name of the component's routine, which
  // tells the user nothing; sentences (the settings store's) say why.
  if (f.description.find(' ') != std::string::npos) out += " [" + f.description + "]";
  out += "\n";
  const std::string hint = f.hint.empty() ? DefaultHint(f.number) : f.hint;
  if (!hint.empty()) out += "  hint: " + hint + "\n";
  return out;
}

Json FailureJson(const Failure& f) {
  Json j = Json::MakeObject();
  j.Set("number", int64_t{f.number});
  j.Set("hex", HexOf(f.number));
  j.Set("source", f.source);
  j.Set("description", f.description);
  // The context goes in front of the meaning here, as it does in front of the whole line in
  // FormatFailure.
  j.Set("meaning", f.context.empty() ? MeaningOf(f.number) : f.context + ": " + MeaningOf(f.number));
  const std::string hint = f.hint.empty() ? DefaultHint(f.number) : f.hint;
  // Set even when empty, so the member is present in each object.
  j.Set("hint", hint);
  return j;
}

// Returns a plain value unchanged and puts others in single quotes. The empty string becomes '' so
// that it can be seen in a message, and a space is enough to need quotes: a b becomes 'a b'. A
// double quote also calls for quoting but is not escaped inside.
std::string Shown(const std::string& value) {
  bool plain = !value.empty();
  for (const char c : value)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\') plain = false;
  if (plain) return value;
  std::string out = "'";
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control bytes below.
    // As unsigned values they pass through, which keeps UTF-8 text whole.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      // A tab, for example, comes out as \x09; the newline has its own short form above.
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string SettingsFileHint() {
  std::string path;
  try {
    path = SettingsStore::Path();
  } catch (const RuntimeError&) {
    return "set BREVLINK_SETTINGS to the settings file to use (no HOME is set)";
  }
  // A variable that is set but empty is treated like an unset one: the note on where the path came
  // from is left out.
  const char* env = std::getenv("BREVLINK_SETTINGS");
  return "the settings file in use is " + Shown(path) + (env && *env ? " (from BREVLINK_SETTINGS)" : "") +
         "; nothing in it was changed";
}

#ifndef _WIN32
std::string PermissionHint(const std::string& path, const DeviceOwner& owner) {
  // Both group bits must be set, since a serial line is read and written: mode 0660 passes, 0640
  // does not. Joining the group would not help in the second case, so the text about the owner and
  // a udev rule is used.
  const bool group_rw = (owner.mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (group_rw && !owner.group.empty() && owner.group != "root") {
    return "permission denied on " + Shown(path) + ": add your user to the " + owner.group + " group (sudo usermod -aG " +
           owner.group + " \"$USER\", then log in again)";
  }
  // The mask drops the file type from st_mode, so a character device with 020600 shows as 0600.
  // Four octal digits at most remain, which fit the buffer.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(owner.mode & 07777));
  return "permission denied on " + Shown(path) + ", owned by " + (owner.user.empty() ? "?" : owner.user) + ":" +
         (owner.group.empty() ? "?" : owner.group) + " with mode " + mode +
         ", which no group of yours can change; give it a group you can join with a udev rule, for a USB "
         "adapter for example /etc/udev/rules.d/99-brevlink.rules: "
         "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", GROUP=\"dialout\", MODE=\"0660\"";
}

// The checks run from the most basic to the most particular, and the first that applies gives the
// answer. An empty result means that none of them found a reason.
std::string DiagnoseDevice(const std::string& path, bool in_use) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return Shown(path) + " does not exist: is the device plugged in? 'brevlink ports --scan' lists the serial devices";
    return "cannot reach " + Shown(path) + ": " + std::strerror(errno);
  }
  if (!S_ISCHR(st.st_mode)) return Shown(path) + " is not a serial device";
  // Only a plain refusal leads to the permission hint; when access fails for another reason, the
  // checks below go on.
  if (access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    DeviceOwner owner;
    owner.mode = st.st_mode;
    // An id without an entry in the group or user database gives null. The name then stays empty,
    // and PermissionHint shows it as a question mark. The names are copied at once because the
    // library may reuse its storage.
    if (const struct group* g = getgrgid(st.st_gid)) owner.group = g->gr_name;
    if (const struct passwd* u = getpwuid(st.st_uid)) owner.user = u->pw_name;
    return PermissionHint(path, owner);
  }
  // A character device that is no terminal (/dev/null) opens but is no line.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A failed open says nothing about the kind of device, so it goes on to the in_use check.
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
  // becoming the controlling terminal.
  if (fd >= 0) {
    const bool tty = ::isatty(fd);
    ::close(fd);
    if (!tty) return Shown(path) + " is not a serial device (not a terminal)";
  }
  // Comes last, so a missing device or one without permission is reported as such even when in_use
  // is set.
  if (in_use) return "another program holds " + Shown(path) + " (find it with: fuser -v " + Shown(path) + ")";
  return "";
}
#endif

}  // namespace brevlink::cli
