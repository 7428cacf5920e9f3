/*
 * Measures the terminal with ioctl and notes size changes through a signal. The handler only sets
 * a flag, which TakeTerminalResized reads and clears; the flag is shared by the whole process,
 * whatever descriptor is asked about.
 */
#include "cli/terminal_width.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace brevlink::cli {

namespace {
// Set by SIGWINCH: the next update measures the terminal again.
volatile sig_atomic_t g_resized = 0;
void OnResize(int) { g_resized = 1; }
}  // namespace

size_t TerminalWidth(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return FallbackWidth();
}

void WatchTerminalSize() {
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  // Lets an interrupted read or write resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

bool TakeTerminalResized(int) {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

}  // namespace brevlink::cli
