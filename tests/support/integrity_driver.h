// The differential integrity driver: a byte string is decoded into a session
// of public operations on one protocol object (reads and writes of any
// length with and without Virtual, block copies both ways, moves, executions,
// InitToDefault, late checking switched on and off, full and half duplex,
// progress sinks pushed and popped), played against the simulated device in
// process on a fake clock, with faults on chosen frames and answers (lost,
// spoilt, duplicated, delayed, a device that goes silent).
//
// The driver keeps its own copy of what the device's memory must hold and
// checks every call against it: a call returns 0 with exactly the right bytes
// in the device and in the caller's block, or a status that the host's error
// object received. The fuzz target and the suite's bounded run share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brevlink::test {

struct IntegrityOptions {
  // The device ignores frames addressed elsewhere without counting them, as
  // on a line shared with other devices.
  bool foreign_frames_ignored = false;
  // Keep a line per operation (for a reproducer's report).
  bool trace = false;
};

struct IntegrityResult {
  // Empty when every call held; else what the first one that did not got wrong.
  std::string finding;
  int operations = 0;
  std::vector<std::string> trace;  // with IntegrityOptions::trace
};

IntegrityResult RunIntegritySession(const uint8_t* data, size_t size, const IntegrityOptions& options = {});
// The form of a fuzz input or reproducer file: the first byte picks the
// device (odd: foreign frames ignored), the rest is the session.
IntegrityResult RunIntegrityInput(const uint8_t* data, size_t size, bool trace = false);

}  // namespace brevlink::test
