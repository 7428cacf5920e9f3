/*
 * Keeps the failure rows in one constant array and serves them three ways: as a span over the
 * whole array, by a search for one number, and as a Markdown table. The numbers come from
 * constants defined in other modules, so a row follows its constant when the value changes.
 * Nothing modifies the array, and its texts are string literals, so spans, pointers and views
 * handed out stay valid for the whole run. The row order here is also the order of the rendered
 * table.
 */
#include "link/failure_table.h"

#include <array>
#include <cstdio>

#include "autoerrors/auto_errors.h"
#include "discovery/combo_box.h"
#include "link/error_numbers.h"
#include "protocol/exchange_support.h"
#include "serial/serial_errors.h"
#include "shell/object_registry.h"
#include "shell/runtime_error.h"
#include "transfer/resilient_transfer.h"
#include "transfer/transfer_steps.h"

namespace brevlink {

namespace {

using transfer::kErrPastMaxAdress;

// The # operator turns the argument's spelling into the name column, so number and name come from
// one token and cannot disagree. A qualified argument would keep its qualifier in the name; with
// the using declaration above, the row says "kErrPastMaxAdress" without "transfer::".
#define ROW(constant, sentence, what_to_do) \
  FailureRow { constant, #constant, sentence, what_to_do }

// Shared by the two rows whose usual cause is the same, so their advice stays identical. The view
// points at a literal, so copying it into a row copies no text.
constexpr std::string_view kGarbled = "garbled answers usually mean a wrong line rate (--baud) or a noisy line";

// Element type and size are deduced from the rows, so a new row needs no count changed. Each
// number should appear once, because the lookup stops at the first match. Where a text is split
// over two literals they are joined without a gap, so the first part must end with its own space.
const std::array kRows = {
    ROW(kErrAnswerTimeOut, "no complete answer within the time-out",
        "check the cable, the device number (--equipment) and the line rate (--baud)"),
    ROW(kErrReadGotAck, "a read's time-out found exactly 16 bytes waiting (a status answer instead of data)",
        "the device acknowledged instead of sending the data: check the location and address asked for, and its "
        "status report (brevlink status)"),
    ROW(kErrPastMaxAdress, "the block would go past the highest address allowed",
        "the file is longer than the room below --max-address"),
    ROW(kErrBadAnswerFrame, "bad answer frame: no start byte, incomplete, or CRC refused", kGarbled),
    ROW(kErrOtherRequest, "the answer belongs to another request (command code, or a read's location and address)",
        kGarbled),
    ROW(kErrDeviceFlash, "the device reports a FLASH erasing or programming error",
        "read the device's status report (brevlink status) and write again; a FLASH that keeps failing needs service"),
    ROW(kErrDeviceBadPCCommand, "the device reports a bad PC command",
        "the device does not take this command: check that its firmware knows it"),
    ROW(kErrDeviceNoGroupFree, "the device reports no free group",
        "stop a command group first (brevlink kill-group G)"),
    ROW(kErrDevicePermissionDenied, "the device reports permission denied", "the location is read-only on the device"),
    ROW(kErrBytesLeft, "bytes still waiting after a failed read attempt",
        "a late or stray answer was on the line: check the line rate (--baud) and that nothing else talks to the "
        "device"),
    ROW(kErrLineTooNoisy, "the line is too noisy",
        "check the cable and its screening, try a lower --baud, or allow more with --resume N"),
    ROW(kErrVerifyDifference, "the bytes read back still differ after the resume limit",
        "the memory does not keep what is written: check that the location is writable, and the device's status "
        "report"),
    ROW(kErrCannotOpen, "the COM port cannot be opened",
        "check the port's mapping (brevlink ports --scan) and that no other program holds it"),
    ROW(kErrNotValidated, "the device refused the frame (nonzero validation byte)",
        "the device counted the frame as spoilt: a noisy line or a wrong line rate (--baud); its status report says "
        "why"),

    ROW(kErrInvalidCall, "invalid procedure call or argument",
        "an argument outside what the call takes; otherwise a fault of the host program"),
    ROW(kErrOverflow, "overflow: a value does not fit", "a length, address or count past its range: check the numbers"),
    ROW(kErrOutOfMemory, "out of memory", "an automation call could not take its arguments: close other programs"),
    ROW(kErrSubscript, "array without bounds, or an index outside them",
        "a block or table of the wrong size: check the length and, with virtual addresses, the device's table"),
    ROW(kErrDivisionByZero, "division by zero", "the port's settings give a line rate of 0: set one (--baud)"),
    ROW(kErrTypeMismatch, "type mismatch", "a host object answered with the wrong kind of value"),
    ROW(kErrInterrupted, "interrupted (Ctrl-C): no further frame was sent",
        "run it again; an interrupted transfer says the address to resume from"),
    ROW(kErrObjectNotSet, "object not set", "an object used after Destroy, or a host object without Error"),
    ROW(kErrInvalidPropertyValue, "invalid property value: a combo box's ListIndex outside -1 to ListCount - 1",
        "set ListIndex to -1 (no selection) or to an item's index"),
    ROW(kErrCannotCreateObject, "cannot create object: nothing is registered behind the name",
        "check the name asked for (\"Brevlink.Protocole\", ...)"),
    ROW(kErrNoSuchMember, "the object does not have this member",
        "the host object lacks the member called (Error, SetError, or the progress sink's method)"),
    ROW(kErrArgumentNotOptional, "argument not optional: one left out has no default",
        "give the member every argument before its optional ones"),
    ROW(kErrWrongArgumentCount, "wrong number of arguments", "call the member with the arguments it takes"),

    ROW(kErrSerialInvalidPort, "invalid port number: no such device, or not a terminal",
        "check the port mapping (brevlink ports --scan, docs/ports.md)"),
    ROW(kErrSerialPortOpen, "port already open", "another program holds the port"),
    ROW(kErrSerialAccessDenied, "access to the serial device denied",
        "serial devices usually belong to the dialout group: sudo usermod -aG dialout \"$USER\", then log in again"),
    ROW(kErrSerialSystem, "a system call on the serial device failed",
        "the report names the call and the system's reason"),
    ROW(kErrOutputStalled, "the line does not drain: output stalled",
        "check the flow control and that the far end reads; an adapter that hangs needs plugging in again"),
    ROW(kErrSerialDeviceLost, "the serial device went away",
        "was the adapter unplugged, or the other end of the line closed?"),
    ROW(kErrSerialPortNotOpen, "the port is not open", "open the port first"),
    ROW(kErrSerialBadSettings, "the line settings are refused",
        "check --baud: the rate must be one the system knows (9600, 19200, ..., 115200, 230400, ...)"),
    ROW(kErrSerialBadValue, "invalid property value", "InputLen takes 0 or more, InputMode 0 or 1"),
    ROW(kErrSettingsUnreadable, "the settings file cannot be read",
        "mend or remove the line the report names, or choose another file with BREVLINK_SETTINGS"),
    ROW(kErrSettingsUnwritable, "the settings file cannot be written",
        "check that its folder may be written, or choose another file with BREVLINK_SETTINGS"),
};

#undef ROW

// Makes a text fit for one Markdown table cell: "a|b" becomes "a\|b", since a bare bar would start
// a new column. Nothing else is changed, so a row's texts must stay on one line; a line break
// would end the table row.
std::string Cell(std::string_view text) {
  std::string out;
  // Both branches build a std::string because a literal and a char have no common type for the
  // conditional.
  for (const char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

}  // namespace

// The array converts to a span without copying a row, so callers look straight at the table.
std::span<const FailureRow> FailureTable() { return kRows; }

// Searches from the top, which is enough for a table this small that is read when a failure is
// shown. The pointer leads into the table itself: callers test it for null and never free it.
const FailureRow* FindFailureRow(int32_t number) {
  // The loop variable must be a reference: the address of a copy would dangle once the loop ends.
  for (const FailureRow& row : kRows)
    if (row.number == number) return &row;
  return nullptr;
}

// Builds the whole table as one string, a heading and then a line per row. A negative number such
// as -2147213311 is shown as "0x80042001 (-2147213311)", a positive one such as 6 just as "6".
std::string FailureTableMarkdown() {
  std::string out = "| Number | Name | Meaning | What to do |\n|---|---|---|---|\n";
  for (const FailureRow& row : kRows) {
    // The longest text is "0x", eight digits and the closing zero, 11 bytes in all.
    char hex[16];
    // The cast keeps the 32 bits of a negative number, which %X then prints as its two's
    // complement pattern.
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(row.number));
    const std::string number =
        row.number < 0 ? std::string(hex) + " (" + std::to_string(row.number) + ")" : std::to_string(row.number);
    // The name needs no escaping, being a C++ identifier that cannot contain a bar; the two free
    // texts do.
    out += "| " + number + " | `" + std::string(row.name) + "` | " + Cell(row.sentence) + " | " + Cell(row.what_to_do) +
           " |\n";
  }
  return out;
}

}  // namespace brevlink
