#include <io.h>
#include <windows.h>

#include <cstdint>

#include "cli/terminal_width.h"
#include "shell/platform.h"

namespace brevlink::cli {

namespace {
constexpr int64_t kLookMs = 250;
}  // namespace

size_t TerminalWidth(int fd) {
  // The window, not the screen buffer: the buffer is often far wider than
  // what shows, and a line as wide as the buffer would wrap in the window.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(h, &info)) {
    const int cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (cols > 0) return static_cast<size_t>(cols);
  }
  return FallbackWidth();
}

void WatchTerminalSize() {}

bool TakeTerminalResized(int fd) {
  static int64_t last_look_ms = -1;
  static size_t last_width = 0;
  const int64_t now = CurrentPlatform().NowMs();
  if (last_look_ms >= 0 && now - last_look_ms < kLookMs) return false;
  last_look_ms = now;
  const size_t width = TerminalWidth(fd);
  const bool changed = last_width != 0 && width != last_width;
  last_width = width;
  return changed;
}

}  // namespace brevlink::cli
