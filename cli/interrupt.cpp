/*
 * Marks SIGINT in a flag while a scope lives, then restores the previous handling.
 */
#include "cli/interrupt.h"

namespace brevlink::cli {

namespace {
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }
}  // namespace

InterruptScope::InterruptScope() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls that can be restarted go on instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &old_);
}

InterruptScope::~InterruptScope() { sigaction(SIGINT, &old_, nullptr); }

bool Interrupted() { return g_interrupted != 0; }

}  // namespace brevlink::cli
