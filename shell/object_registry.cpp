/*
 * Turns a registered name into a new object by calling the factory stored under it. One table
 * serves the whole process behind a mutex; a second belongs to each thread, needs no lock and is
 * looked up first, so an override hides the shared entry.
 */
#include "shell/object_registry.h"

#include <map>
#include <mutex>

namespace brevlink {

namespace {
std::mutex& GlobalMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, ObjectFactory, std::less<>>& Global() {
  static std::map<std::string, ObjectFactory, std::less<>> g;
  return g;
}
std::map<std::string, ObjectFactory, std::less<>>& ThreadLocal() {
  thread_local std::map<std::string, ObjectFactory, std::less<>> t;
  return t;
}
}  // namespace

void ObjectRegistry::Register(std::string name, ObjectFactory factory) {
  std::lock_guard lock(GlobalMutex());
  Global()[std::move(name)] = std::move(factory);
}

void ObjectRegistry::OverrideForThread(std::string name, ObjectFactory factory) {
  if (factory)
    ThreadLocal()[std::move(name)] = std::move(factory);
  else
    ThreadLocal().erase(name);
}

ObjectRef ObjectRegistry::Create(std::string_view name) {
  auto& t = ThreadLocal();
  if (auto it = t.find(name); it != t.end()) return it->second();
  ObjectFactory f;
  {
    std::lock_guard lock(GlobalMutex());
    auto& g = Global();
    auto it = g.find(name);
    if (it == g.end()) Raise(kErrCannotCreateObject);
    // Copied so that the factory runs after the lock is released. Run under the lock, a factory
    // that called Create or Register would lock the same non-recursive mutex again.
    f = it->second;
  }
  return f();
}

ScopedRegistration::ScopedRegistration(std::string name, ObjectFactory factory) : name_(std::move(name)) {
  ObjectRegistry::OverrideForThread(name_, std::move(factory));
}
ScopedRegistration::~ScopedRegistration() { ObjectRegistry::OverrideForThread(name_, nullptr); }

}  // namespace brevlink
