// Registered names: stands in for the platform's creation of objects by name
// ("ZRPString.CZRPString", "MSCommLib.MSComm", "Morvix.Dummy", ...). The
// component registers its own implementations; tests may register a double
// under a name for the current thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/dispatch.h"

namespace brevlink {

using ObjectFactory = std::function<ObjectRef()>;

class ObjectRegistry {
 public:
  // Registers (or replaces) `name` for all threads.
  static void Register(std::string name, ObjectFactory factory);
  // Overrides `name` on the current thread only; an empty factory removes the
  // override.
  static void OverrideForThread(std::string name, ObjectFactory factory);
  // A new object of `name`; an unknown name fails with 429, the platform's
  // "can't create object".
  static ObjectRef Create(std::string_view name);
};

inline constexpr int32_t kErrCannotCreateObject = 429;

// Overrides a registered name for a scope on the current thread (tests).
class ScopedRegistration {
 public:
  ScopedRegistration(std::string name, ObjectFactory factory);
  ~ScopedRegistration();
  ScopedRegistration(const ScopedRegistration&) = delete;
  ScopedRegistration& operator=(const ScopedRegistration&) = delete;

 private:
  std::string name_;
};

}  // namespace brevlink
