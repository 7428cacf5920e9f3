// Design: the hidden container form for controls created at run time. It is
// never shown; it only holds named controls and a creation counter kept as
// decimal text ("0" when the form is loaded).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "shell/dispatch.h"

namespace brevlink {

class DesignForm {
 public:
  DesignForm() = default;
  ~DesignForm() { Unload(); }
  DesignForm(const DesignForm&) = delete;
  DesignForm& operator=(const DesignForm&) = delete;

  const std::string& Counter() const { return counter_; }
  void SetCounter(std::string text) { counter_ = std::move(text); }

  // Creates a control of registered name `prog_id` under `control_name`;
  // a name already in use fails with 5 (invalid call).
  ObjectRef AddControl(std::string_view prog_id, std::string control_name);
  ObjectRef Control(std::string_view control_name) const;
  // Removes and releases the control; an unknown name does nothing.
  void RemoveControl(std::string_view control_name);
  size_t ControlCount() const { return controls_.size(); }
  // Releases every control.
  void Unload() { controls_.clear(); }

 private:
  std::string counter_ = "0";
  std::map<std::string, ObjectRef, std::less<>> controls_;
};

}  // namespace brevlink
