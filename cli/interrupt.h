// Ctrl-C during a transfer: while an InterruptScope lives, SIGINT only marks
// the run as interrupted; the link then refuses to send any further frame,
// so the transfer ends at its next frame and the port is closed the ordinary
// way. Outside a scope SIGINT keeps its default action. On Windows the
// console's control handler does the same for Ctrl-C and Ctrl-Break.
#pragma once

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "link/error_numbers.h"  // kErrInterrupted

namespace brevlink::cli {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
#ifndef _WIN32
  struct sigaction old_ {};
#endif
};

// Whether SIGINT came while a scope lived.
bool Interrupted();

// A transfer ended by Ctrl-C: exit status 130, with how far it got.
class TransferInterrupted : public std::runtime_error {
 public:
  TransferInterrupted(const std::string& message, int64_t confirmed, int64_t resume_address)
      : std::runtime_error(message), confirmed(confirmed), resume_address(resume_address) {}
  int64_t confirmed;
  int64_t resume_address;
};

}  // namespace brevlink::cli
