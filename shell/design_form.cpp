/*
 * Keeps controls in a map by name, sharing ownership with callers: a removed control lives on
 * while someone still holds its reference.
 */
#include "shell/design_form.h"

#include "shell/object_registry.h"

namespace brevlink {

ObjectRef DesignForm::AddControl(std::string_view prog_id, std::string control_name) {
  if (controls_.count(control_name)) Raise(kErrInvalidCall);
  ObjectRef control = ObjectRegistry::Create(prog_id);
  if (!control) Raise(kErrObjectNotSet);
  // Stored only once creation has succeeded, so a failed attempt leaves the name free.
  controls_.emplace(std::move(control_name), control);
  return control;
}

ObjectRef DesignForm::Control(std::string_view control_name) const {
  auto it = controls_.find(control_name);
  return it == controls_.end() ? nullptr : it->second;
}

void DesignForm::RemoveControl(std::string_view control_name) {
  auto it = controls_.find(control_name);
  if (it != controls_.end()) controls_.erase(it);
}

}  // namespace brevlink
