// The frame shared by the four objects a protocol object owns (AutoErrors,
// ComPort, ExtendProtocole, InternalProtocole): a reference back to the owner,
// which does not keep it alive, and the error funnel through the owner's host
// object with the owned object itself as the source.
//
// This header is the one intended upward tie of the layout: serial/ and
// autoerrors/ sit below protocol/ and include it for the owner back-reference.
// No other header of protocol/ (or of any higher folder) may be included from
// below; tests/layout_check.py holds the rule.
#pragma once

#include <memory>
#include <string>

#include "shell/dispatch.h"

namespace brevlink {

class Protocole;

class OwnedObject : public Dispatch {
 public:
  // Stores the owner; a later call replaces it.
  void SetOwner(const std::shared_ptr<Protocole>& owner) { owner_ = owner; }
  // Owner's Upgrade none (or owner gone): returns aErrNo. Otherwise
  // Upgrade.Error.SetError(this, aErrNo, aDescr). No failure trap: a failure
  // of the host's own call reaches the caller.
  int32_t SetError(int32_t aErrNo, const std::string& aDescr = "");

 protected:
  // The owner; fails with 91 when there is none.
  std::shared_ptr<Protocole> Owner() const;
  std::weak_ptr<Protocole> owner_;
};

}  // namespace brevlink
