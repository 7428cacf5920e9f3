/*
 * Routes calls by member name: HostObject looks the name up in its table and picks a function by
 * call kind, while the base class refuses every name. ReportToHost goes through the same calls to
 * reach the host's error object.
 */
#include "shell/dispatch.h"

namespace brevlink {

Variant Dispatch::Invoke(std::string_view, CallKind, Args) { Raise(kErrNoSuchMember); }

HostObject& HostObject::Method(std::string name, MethodFn fn) {
  members_[std::move(name)].method = std::move(fn);
  return *this;
}

HostObject& HostObject::Property(std::string name, GetFn get, PutFn put) {
  // Shares the entry with Method, so one name can carry both; registering the property again
  // replaces getter and setter together.
  auto& m = members_[std::move(name)];
  m.get = std::move(get);
  m.put = std::move(put);
  return *this;
}

Variant HostObject::Invoke(std::string_view name, CallKind kind, Args args) {
  auto it = members_.find(name);
  if (it == members_.end()) Raise(kErrNoSuchMember);
  const Member& m = it->second;
  switch (kind) {
    case CallKind::Method:
      if (m.method) return m.method(args);
      if (m.get && args.empty()) return m.get();  // a property read written as a call
      break;
    case CallKind::PropertyGet:
      if (m.get) return m.get();
      // A method also answers a property read, but a getter registered under the same name wins.
      if (m.method) return m.method(args);
      break;
    case CallKind::PropertyPut:
      if (m.put && args.size() == 1) {
        m.put(args[0]);
        return {};
      }
      break;
  }
  // A known name used in a way it does not support fails just like an unknown one.
  Raise(kErrNoSuchMember);
}

int32_t ReportToHost(const ObjectRef& host, const ObjectRef& source, int32_t number, const std::string& description) {
  if (!host) Raise(kErrObjectNotSet);
  ObjectRef error = host->Get("Error").ToObject();
  if (!error) Raise(kErrObjectNotSet);
  std::vector<Variant> args{Variant(source), Variant(number), Variant(description)};
  return error->Call("SetError", args).ToInt32();
}

}  // namespace brevlink
