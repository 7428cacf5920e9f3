// A host object whose Error.SetError records every report and answers with a
// chosen status (the number itself by default, as most hosts do).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/dispatch.h"

namespace brevlink::test {

struct Report {
  ObjectRef source;
  int32_t number;
  std::string description;
};

class RecordingHost {
 public:
  RecordingHost();
  // The object to assign to Upgrade.
  ObjectRef host() const { return host_; }
  std::vector<Report> reports;
  // What SetError answers; default: the number reported.
  std::function<int32_t(int32_t number)> answer = [](int32_t n) { return n; };
  std::vector<int32_t> Numbers() const;

 private:
  std::shared_ptr<HostObject> host_;
  std::shared_ptr<HostObject> error_;
};

}  // namespace brevlink::test
