/*
 * Creates the component's objects by name, either through a direct C++ call or through Invoke;
 * constructing the factory first makes sure the component is started.
 */
#include "component/dummy.h"

#include "discovery/detect_coms.h"
#include "protocol/protocole.h"
#include "shell/globals.h"

namespace brevlink {

Dummy::Dummy() { EnsureStarted(); }

ObjectRef Dummy::CreateInterface(const std::string& aObjectType) {
  if (aObjectType == "Protocole") return Protocole::Create();
  if (aObjectType == "DetectComs") return std::make_shared<DetectComs>();
  return nullptr;
}

Variant Dummy::Invoke(std::string_view name, CallKind kind, Args args) {
  // With another argument count or call kind, the request falls through to the base class.
  if (name == "CreateInterface" && kind == CallKind::Method && args.size() == 1)
    return Variant(CreateInterface(args[0].ToString()));
  return Dispatch::Invoke(name, kind, args);
}

}  // namespace brevlink
