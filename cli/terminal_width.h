// How wide the terminal (console window) is, and whether it changed size.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "cli/numbers.h"

namespace brevlink::cli {

// The width to draw in on `fd`: the terminal's (TIOCGWINSZ; on Windows the
// console window's), else COLUMNS, else 80.
size_t TerminalWidth(int fd);

// Starts noticing size changes (SIGWINCH).
void WatchTerminalSize();
// Whether the size of the terminal on `fd` changed since the last call.
// Windows sends no signal for it: there the console window is asked again,
// at most every quarter of a second.
bool TakeTerminalResized(int fd);

// COLUMNS when it holds a sensible width, else 80.
inline size_t FallbackWidth() {
  if (const char* c = std::getenv("COLUMNS"); c && *c) {
    if (auto v = ParseInteger(c); v && *v > 0 && *v < 10000) return static_cast<size_t>(*v);
  }
  return 80;
}

}  // namespace brevlink::cli
