#include "serial/com_port.h"
#include "serial/termios_serial_control.h"
#include "shell/object_registry.h"

namespace brevlink {

void RegisterSerialControl() {
  ObjectRegistry::Register(kSerialControlName, [] { return std::make_shared<TermiosSerialControl>(); });
}

}  // namespace brevlink
