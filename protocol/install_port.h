// Puts a port of another kind (a link double, a tracing port) in place of a
// protocol object's link: the new port is owned by the object, and the old
// one is destroyed first, so it lets go of its device.
#pragma once

#include <memory>

#include "protocol/protocole.h"
#include "serial/com_port.h"

namespace brevlink {

template <class T>
std::shared_ptr<T> InstallPort(const std::shared_ptr<Protocole>& p) {
  auto port = ComPort::CreateAs<T>();
  port->SetOwner(p);
  if (p->Com) p->Com->Destroy();
  p->Com = port;
  return port;
}

}  // namespace brevlink
