/*
 * Ties the control's name to a factory that makes a new object per call.
 */
#include "serial/com_port.h"
#include "serial/serial_control_by_name.h"
#include "shell/object_registry.h"

namespace brevlink {

void RegisterSerialControl() {
  ObjectRegistry::Register(kSerialControlName, [] { return std::make_shared<SerialControlByName>(); });
}

}  // namespace brevlink
