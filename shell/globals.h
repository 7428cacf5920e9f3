// Module Globals: the per-thread helper references, and start-up, which runs
// once per thread before the first object of the component exists there.
#pragma once

#include <memory>
#include <string_view>

#include "shell/helpers.h"

namespace brevlink {

struct Globals {
  std::shared_ptr<StringHelper> string_helper;
  std::shared_ptr<TimeHelper> time_helper;
  std::shared_ptr<StandardTools> standard_tools;
  std::shared_ptr<FileTools> file_tools;
  bool started = false;
};

// This thread's globals (not started until EnsureStarted runs).
Globals& ThreadGlobals();

// Runs start-up on the current thread if it has not run yet. A helper that
// cannot be created stops start-up; its failure reaches the caller, and the
// helpers after it stay unset.
void EnsureStarted();

// Start-up's way to the tools library: "Lib.Class" -> Lib.Dummy's
// CreateInterface("Class") through a temporary control on a fresh Design form.
// A name without a dot gives a null reference.
ObjectRef CreateThroughFactory(std::string_view prog_id);

}  // namespace brevlink
