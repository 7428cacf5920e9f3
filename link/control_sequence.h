// A sequence of steps on the port's control lines, run before the first
// command and after the last (a reset into a device's loader and back):
// "dtr=0,rts=1,wait=100,rts=0" sets DTR low, RTS high, waits 100 ms and sets
// RTS low again.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevlink {

class SerialControl;

struct ControlStep {
  enum Kind { kDtr, kRts, kWait } kind = kWait;
  bool on = false;  // kDtr, kRts: the line's level
  int64_t ms = 0;   // kWait
};

// The text does not say a sequence.
class BadControlSequence : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using ControlSequence = std::vector<ControlStep>;

// Parses "dtr=0,rts=1,wait=100"; a step it does not know throws
// BadControlSequence naming it.
ControlSequence ParseControlSequence(const std::string& text);
// "DTR low", "RTS high", "wait 100 ms": for the trace.
std::string DescribeStep(const ControlStep& step);
// Runs the steps on `control` in order; each is told to `note` before it runs.
void RunControlSequence(const ControlSequence& steps, SerialControl& control,
                        const std::function<void(const std::string&)>& note);

}  // namespace brevlink
