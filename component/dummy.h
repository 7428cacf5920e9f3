// Dummy: the factory control, the host's way into the component. It keeps no
// state and no reference to what it hands out.
#pragma once

#include <memory>
#include <string>

#include "shell/dispatch.h"

namespace brevlink {

class Dummy : public Dispatch {
 public:
  Dummy();
  // "Protocole" or "DetectComs" (exact, case-sensitive): a new object;
  // anything else: a null reference.
  ObjectRef CreateInterface(const std::string& aObjectType);

  Variant Invoke(std::string_view name, CallKind kind, Args args) override;
};

}  // namespace brevlink
