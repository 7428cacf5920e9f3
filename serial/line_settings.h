// The settings text of a port ("115200,n,8,1": rate, parity, data bits, stop
// bits) as a value that loads itself into termios, so that what a text means
// on the line can be checked without a device. Windows carries it into a DCB
// (serial/win32_serial_control.cpp); the accepted texts are the same.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif

#include <cstdint>
#include <string_view>

namespace brevlink {

struct LineSettings {
  int32_t rate = 9600;
  char parity = 'n';  // n, e, o, m (mark), s (space)
  int data_bits = 8;  // 5 to 8
  int stop_bits = 1;  // 1 or 2

  // Parses the text; anything termios cannot express (a rate outside the
  // standard ones, 1.5 stop bits, a stray field) fails with 8020.
  static LineSettings Parse(std::string_view text);

#ifndef _WIN32
  // Sets speed, character size, parity and stop bits on `t`; other flags stay.
  void ApplyTo(termios& t) const;
#endif
};

}  // namespace brevlink
