// The run-time number that a call fails with, 0 when it succeeds.
#pragma once

#include <cstdint>
#include <functional>

#include "shell/runtime_error.h"

namespace brevlink::test {

inline int32_t ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace brevlink::test
