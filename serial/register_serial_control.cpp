#include "serial/com_port.h"

namespace brevlink {

// The termios control arrives with the serial link; until then no control is
// registered and a ComPort can only be created where a test registers one.
void RegisterSerialControl() {}

}  // namespace brevlink
