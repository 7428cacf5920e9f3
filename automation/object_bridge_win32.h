// Objects crossing the automation boundary, both ways.
//
// A component object handed to a host becomes an IDispatch whose members are
// its class's member table; the same C++ object always gives the same
// IDispatch while the host holds it, so a script's `Is` compares as it
// should. The IDispatch holds one reference: releasing the last one releases
// the C++ object (a Protocole then runs its Destroy).
//
// A host object handed to the component becomes a Dispatch that calls it by
// name: properties read with DISPATCH_PROPERTYGET, methods called with
// DISPATCH_METHOD, always with an EXCEPINFO, through IDispatchEx where the
// object offers it. A component object coming back is unwrapped.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include "shell/dispatch.h"

namespace brevlink::automation {

// A new reference (AddRef'd) for the host; null for a null reference.
IDispatch* DispatchForObject(const ObjectRef& object);
// The component's view of an object from the host; null for null.
ObjectRef ObjectFromHost(IDispatch* object);

// Component objects the host still holds, for DllCanUnloadNow.
long LiveObjects();
void CountObject(long delta);

}  // namespace brevlink::automation
