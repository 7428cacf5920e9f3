// Numbers of failures the link itself raises.
#pragma once

#include <cstdint>

namespace brevlink {

// The run-time number of an interrupted operation ("user interrupt").
inline constexpr int32_t kErrInterrupted = 18;

}  // namespace brevlink
