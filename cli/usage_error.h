// A mistake on the command line: exit status 2, with the message.
#pragma once

#include <stdexcept>
#include <string>

namespace brevlink::cli {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace brevlink::cli
