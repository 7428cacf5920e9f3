// Objects of the automation layer. Every object is reference-counted
// (std::shared_ptr) and can be called by member name, which is how the
// component reaches the host's objects: the host object's Error and SetError,
// a progress sink's method, a combo box's members. A member the object does
// not have fails with 438.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/variant.h"

namespace brevlink {

enum class CallKind { Method, PropertyGet, PropertyPut };

using Args = std::span<Variant>;  // arguments by reference: a callee may change them

class Dispatch : public std::enable_shared_from_this<Dispatch> {
 public:
  virtual ~Dispatch() = default;
  // Calls member `name`. The default has no members: every call fails with 438.
  virtual Variant Invoke(std::string_view name, CallKind kind, Args args);

  // Shorthands for the three call kinds.
  Variant Call(std::string_view name, std::vector<Variant>& args) { return Invoke(name, CallKind::Method, args); }
  Variant Call(std::string_view name, std::vector<Variant>&& args) { return Invoke(name, CallKind::Method, args); }
  Variant Get(std::string_view name) { return Invoke(name, CallKind::PropertyGet, {}); }
  void Put(std::string_view name, Variant value) {
    Variant arg[1] = {std::move(value)};
    Invoke(name, CallKind::PropertyPut, arg);
  }
};

// A host object made of lambdas, for C++ hosts and tests:
//   auto err = HostObject::Make();
//   err->Method("SetError", [](Args a) { ...; return Variant(int32_t{0}); });
//   auto host = HostObject::Make();
//   host->Property("Error", [err] { return Variant(err); });
class HostObject : public Dispatch {
 public:
  using MethodFn = std::function<Variant(Args)>;
  using GetFn = std::function<Variant()>;
  using PutFn = std::function<void(const Variant&)>;

  static std::shared_ptr<HostObject> Make() { return std::make_shared<HostObject>(); }

  HostObject& Method(std::string name, MethodFn fn);
  HostObject& Property(std::string name, GetFn get, PutFn put = nullptr);

  Variant Invoke(std::string_view name, CallKind kind, Args args) override;

 private:
  struct Member {
    MethodFn method;
    GetFn get;
    PutFn put;
  };
  std::map<std::string, Member, std::less<>> members_;
};

// The host contract for errors: host.Error.SetError(source, number, description),
// result converted to a 32-bit signed number. Failures of the host's own calls
// (438, 91, 13, ...) propagate as RuntimeError.
int32_t ReportToHost(const ObjectRef& host, const ObjectRef& source, int32_t number, const std::string& description);

}  // namespace brevlink
