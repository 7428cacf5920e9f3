// The tool's host object: its Error.SetError records every report the
// component makes and answers with the number itself, so a failure stays a
// failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/failure.h"
#include "shell/dispatch.h"

namespace brevlink {

class HostErrors {
 public:
  HostErrors();
  // The object to hand to Protocole::Upgrade.
  ObjectRef host() const { return host_; }
  const std::vector<Failure>& reports() const { return reports_; }
  // The report behind a failed status: the last one with that number, else
  // the bare number.
  Failure FailureFor(int32_t status) const;

 private:
  std::shared_ptr<HostObject> host_;
  std::shared_ptr<HostObject> error_;
  std::vector<Failure> reports_;
};

// The class name of a component object, for messages ("ComPort").
std::string SourceName(const ObjectRef& source);

}  // namespace brevlink
