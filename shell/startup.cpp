#include <mutex>

#include "shell/design_form.h"
#include "shell/globals.h"
#include "shell/object_registry.h"

namespace brevlink {

void RegisterHelperObjects();
// Registers the component's own classes created by registered name (the
// serial control). Defined in component/, above the subsystems it registers,
// so the shell calls it without including any of them.
void RegisterComponentObjects();

Globals& ThreadGlobals() {
  thread_local Globals g;
  return g;
}

void RegisterBuiltInObjects() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterHelperObjects();
    RegisterComponentObjects();
  });
}

ObjectRef CreateThroughFactory(std::string_view prog_id) {
  const auto dot = prog_id.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string library(prog_id.substr(0, dot + 1));
  const std::string class_part(prog_id.substr(dot + 1));
  auto form = std::make_unique<DesignForm>();
  ObjectRef control = form->AddControl(library + "Dummy", "TempCtrlCreate");
  ObjectRef result = control->Call("CreateInterface", {Variant(class_part)}).ToObject();
  form->RemoveControl("TempCtrlCreate");
  control.reset();
  form->Unload();
  return result;
}

void EnsureStarted() {
  Globals& g = ThreadGlobals();
  if (g.started) return;
  g.started = true;  // start-up runs once per thread, even when it fails
  RegisterBuiltInObjects();
  auto as = [](ObjectRef o, auto* typed) {
    auto p = std::dynamic_pointer_cast<std::remove_pointer_t<decltype(typed)>>(o);
    if (o && !p) Raise(kErrTypeMismatch);
    return p;
  };
  g.string_helper = as(ObjectRegistry::Create(kStringHelperName), static_cast<StringHelper*>(nullptr));
  g.time_helper = as(ObjectRegistry::Create(kTimeHelperName), static_cast<TimeHelper*>(nullptr));
  g.standard_tools = as(CreateThroughFactory(kStandardToolsName), static_cast<StandardTools*>(nullptr));
  g.file_tools = as(CreateThroughFactory(kFileToolsName), static_cast<FileTools*>(nullptr));
}

}  // namespace brevlink
