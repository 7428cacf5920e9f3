// The library's JSON records (link/json.h) as Python values: objects as dicts in
// member order, arrays as lists.
#pragma once

#include <pybind11/pybind11.h>

#include "link/json.h"

namespace brevlink::python {

pybind11::object FromJson(const Json& j);

}  // namespace brevlink::python
