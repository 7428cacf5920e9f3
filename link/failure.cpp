#include "link/failure.h"

#include <cstdio>
#include <cstdlib>

#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink {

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
      return SettingsFileHint();
    default:
      return "";
  }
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
  const std::string hint = f.hint.empty() ? DefaultHint(f.number) : f.hint;
  if (!hint.empty()) out += "  hint: " + hint + "\n";
  return out;
}

std::string Shown(const std::string& value) {
  bool plain = !value.empty();
  for (const char c : value)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\') plain = false;
  if (plain) return value;
  std::string out = "'";
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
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
  const char* env = std::getenv("BREVLINK_SETTINGS");
  return "the settings file in use is " + Shown(path) + (env && *env ? " (from BREVLINK_SETTINGS)" : "") +
         "; nothing in it was changed";
}

}  // namespace brevlink
