#pragma once

#include <string>

#include "shell/dispatch.h"

namespace brevlink {

// A progress sink: an object and the name of the method to call on it.
struct tProgress {
  ObjectRef Object;
  std::string Methode;
};

}  // namespace brevlink
