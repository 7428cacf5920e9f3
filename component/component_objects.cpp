#include "serial/com_port.h"

namespace brevlink {

// The component's own classes that are created by registered name.
void RegisterComponentObjects() { RegisterSerialControl(); }

}  // namespace brevlink
