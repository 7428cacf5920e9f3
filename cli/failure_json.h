// A failure as the members of the tool's --json "error" object.
#pragma once

#include "link/failure.h"
#include "link/json.h"

namespace brevlink::cli {

Json FailureJson(const Failure& f);

}  // namespace brevlink::cli
