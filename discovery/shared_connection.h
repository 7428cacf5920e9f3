// SharedConnection: finds a known protocol object that holds a given COM
// port open. The list it searches is per thread and starts empty; nothing in
// the component adds to it, so within the component every lookup finds
// nothing. A host-side extension (or a test) may fill it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shell/dispatch.h"

namespace brevlink {

class Protocole;

// This thread's connection list, created empty on first use.
std::vector<std::shared_ptr<Protocole>>& ConnectionList();

class SharedConnection : public Dispatch {
 public:
  // The first listed protocol object whose port's ComPort (0 while closed)
  // equals ComNo; null when none does. A failure reading a listed object's
  // port passes to the caller.
  std::shared_ptr<Protocole> FindExistingConnection(int16_t ComNo);

  Variant Invoke(std::string_view name, CallKind kind, Args args) override;
};

}  // namespace brevlink
