// Ctrl-C on a Windows console: the system calls the control handler on a
// thread of its own, so the mark is atomic.
#include <windows.h>

#include <atomic>

#include "cli/interrupt.h"

namespace brevlink::cli {

namespace {
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, log-off: the default
  g_interrupted = true;
  return TRUE;
}
}  // namespace

InterruptScope::InterruptScope() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

InterruptScope::~InterruptScope() { ::SetConsoleCtrlHandler(OnControl, FALSE); }

bool Interrupted() { return g_interrupted; }

}  // namespace brevlink::cli
