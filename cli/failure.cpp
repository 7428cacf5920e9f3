#include "cli/failure.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace brevlink::cli {

namespace {
constexpr int32_t N(uint32_t v) { return static_cast<int32_t>(v); }
}  // namespace

std::string HexOf(int32_t number) {
  char buf[16];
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
  if (number > 8000 && number <= 8063) return "serial link error (see docs/errors.md)";
  return "unknown error number";
}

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
      return "check the settings file (BREVLINK_SETTINGS, or ~/.config/Brevlink/settings.ini)";
    default:
      return "";
  }
}

std::string FormatFailure(const Failure& f) {
  std::string out = "error " + HexOf(f.number) + " (" + std::to_string(f.number) + ")";
  if (!f.source.empty()) out += " from " + f.source;
  out += ": " + MeaningOf(f.number);
  if (!f.description.empty()) out += " [" + f.description + "]";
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
  j.Set("meaning", MeaningOf(f.number));
  const std::string hint = f.hint.empty() ? DefaultHint(f.number) : f.hint;
  j.Set("hint", hint);
  return j;
}

std::string DiagnoseDevice(const std::string& path, bool in_use) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return path + " does not exist: is the device plugged in? 'brevlink ports --scan' lists the serial devices";
    return "cannot reach " + path;
  }
  if (!S_ISCHR(st.st_mode)) return path + " is not a serial device";
  if (access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    std::string group = "dialout";
    if (const struct group* g = getgrgid(st.st_gid)) group = g->gr_name;
    return "permission denied on " + path + ": add your user to the " + group + " group (sudo usermod -aG " + group +
           " \"$USER\", then log in again)";
  }
  if (in_use) return "another program holds " + path + " (find it with: fuser -v " + path + ")";
  return "";
}

}  // namespace brevlink::cli
