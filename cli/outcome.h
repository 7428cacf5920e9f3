// How a command ends when it does not succeed, and the exit statuses.
#pragma once

#include <stdexcept>
#include <string>

#include "link/failure.h"  // ComponentFailure, SettingsNotStored

namespace brevlink::cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,            // the component (device, link) reported a failure
  kExitUsage = 2,              // bad usage
  kExitMismatch = 3,           // verification found a difference
  kExitSettingsNotStored = 4,  // with --strict-settings: the result is complete, the port was not stored
  kExitInterrupted = 130,      // Ctrl-C during a transfer, as a shell reports SIGINT
};

// A failure of the tool's own work outside the component (an output file
// that cannot be written after the transfer): exit status 1, the message.
class LocalFailure : public std::runtime_error {
 public:
  explicit LocalFailure(const std::string& message) : std::runtime_error(message) {}
};

// Verification found a difference; the message names it. The command's
// output so far is still printed.
class VerifyMismatch : public std::runtime_error {
 public:
  explicit VerifyMismatch(const std::string& message) : std::runtime_error(message) {}
};

// A command run by batch failed and has already said why: the batch stops
// with the command's exit status.
class BatchStopped : public std::runtime_error {
 public:
  BatchStopped(const std::string& message, int exit_status) : std::runtime_error(message), exit_status(exit_status) {}
  int exit_status;
};

}  // namespace brevlink::cli
