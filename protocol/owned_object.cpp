/*
 * Reports an owned object's errors through its owner's host object, and looks up the owner, which
 * is held weakly and may be gone.
 */
#include "protocol/owned_object.h"

#include "protocol/protocole.h"

namespace brevlink {

int32_t OwnedObject::SetError(int32_t aErrNo, const std::string& aDescr) {
  // The locked pointer keeps the owner alive until the report returns.
  auto owner = owner_.lock();
  if (!owner || !owner->Upgrade()) return aErrNo;
  return ReportToHost(owner->Upgrade(), shared_from_this(), aErrNo, aDescr);
}

std::shared_ptr<Protocole> OwnedObject::Owner() const {
  auto owner = owner_.lock();
  if (!owner) Raise(kErrObjectNotSet);
  return owner;
}

}  // namespace brevlink
