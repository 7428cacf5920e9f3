/*
 * Collects the component's error reports through a scripted host object and finds the one behind a
 * status later. Reports are kept in order of arrival and never removed here.
 */
#include "link/host_errors.h"

#include "autoerrors/auto_errors.h"
#include "internal/internal_protocole.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"

namespace brevlink {

// A null reference gives an empty name, a type not listed gives "object".
std::string SourceName(const ObjectRef& source) {
  Dispatch* p = source.get();
  if (!p) return "";
  if (dynamic_cast<Protocole*>(p)) return "Protocole";
  if (dynamic_cast<AutoErrors*>(p)) return "AutoErrors";
  if (dynamic_cast<ComPort*>(p)) return "ComPort";
  if (dynamic_cast<ExtendProtocole*>(p)) return "ExtendProtocole";
  if (dynamic_cast<InternalProtocole*>(p)) return "InternalProtocole";
  return "object";
}

HostErrors::HostErrors() : host_(HostObject::Make()), error_(HostObject::Make()) {
  // The handler captures this, so a HostErrors must stay at its address while the component can
  // report. Arguments left out keep the Failure defaults.
  error_->Method("SetError", [this](Args a) {
    Failure f;
    if (a.size() > 0) f.source = SourceName(a[0].ToObject());
    if (a.size() > 1) f.number = a[1].ToInt32();
    if (a.size() > 2) f.description = a[2].ToString();
    reports_.push_back(f);
    return Variant(f.number);
  });
  // The error object is held weakly by the host's property so that the pair
  // does not keep itself alive; this object owns both.
  std::weak_ptr<HostObject> weak = error_;
  host_->Property("Error", [weak] { return Variant(ObjectRef(weak.lock())); });
}

Failure HostErrors::FailureFor(int32_t status) const {
  // Searches from the newest, so a number reported twice yields the later report.
  for (auto it = reports_.rbegin(); it != reports_.rend(); ++it)
    if (it->number == status) return *it;
  Failure f;
  f.number = status;
  return f;
}

}  // namespace brevlink
