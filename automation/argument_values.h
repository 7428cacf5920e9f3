// Argument values a script hands over, read as the component's parameter
// types. Numbers go through Variant's own conversions (6 when a value does
// not fit, 13 for a wrong kind); the cases here are the ones scripts add.
#pragma once

#include <cstdint>

#include "shell/dispatch.h"

namespace brevlink::automation {

// An 8-bit unsigned argument. A Boolean arrives as 255 (true) or 0, as the
// automation rules convert -1 to a byte.
uint8_t ByteArgument(const Variant& v);

// A byte array argument: a byte array; an array of numbers 0 to 255 (what
// Array(...) makes in VBScript); an object with `length` and members "0",
// "1", ... (a JScript array). Empty gives an array without bounds. Another
// kind is a type mismatch (13), an element outside 0..255 an overflow (6).
TB ByteArrayArgument(const Variant& v);

}  // namespace brevlink::automation
