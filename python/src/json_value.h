// The tool's JSON results (cli/json.h) as Python values: objects as dicts in
// member order, arrays as lists.
#pragma once

#include <pybind11/pybind11.h>

#include "cli/json.h"

namespace brevlink::python {

pybind11::object FromJson(const cli::Json& j);

}  // namespace brevlink::python
