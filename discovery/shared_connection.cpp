/*
 * Looks up a protocol object by its COM port number in a list kept separately for each thread.
 */
#include "discovery/shared_connection.h"

#include "protocol/protocole.h"
#include "serial/com_port.h"

namespace brevlink {

std::vector<std::shared_ptr<Protocole>>& ConnectionList() {
  thread_local std::vector<std::shared_ptr<Protocole>> list;
  return list;
}

std::shared_ptr<Protocole> SharedConnection::FindExistingConnection(int16_t ComNo) {
  for (const auto& p : ConnectionList()) {
    // A null entry, or one without a port, raises an error rather than being skipped, unless an
    // earlier entry already matched.
    if (!p || !p->Com) Raise(kErrObjectNotSet);
    if (p->Com->GetComPort() == ComNo) return p;
  }
  return nullptr;
}

Variant SharedConnection::Invoke(std::string_view name, CallKind kind, Args args) {
  if (name == "FindExistingConnection" && kind == CallKind::Method && args.size() == 1)
    return Variant(ObjectRef(FindExistingConnection(args[0].ToInt16())));
  return Dispatch::Invoke(name, kind, args);
}

}  // namespace brevlink
