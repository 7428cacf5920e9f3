// A Python object standing in wherever the component expects a host-side
// object (the host object and its Error, a progress sink, a combo box): the
// component's calls by member name become attribute look-ups and calls.
//
//   method call     obj.Name(*args); a plain attribute read when the
//                   attribute is no callable and no argument is given
//   property get    obj.Name, called with the arguments when it is callable
//   property put    obj.Name = value
//
// A member the object does not have fails with 438, as for any object. An
// exception raised by the member itself is a failure (5) inside the
// component, which unwinds through its traps as for any failing host call;
// the exception is raised, unchanged, once the call is back in Python (see
// python_calls.h).
#pragma once

#include <pybind11/pybind11.h>

#include "shell/dispatch.h"

namespace brevlink::python {

namespace py = pybind11;

class PyObjectDispatch : public Dispatch {
 public:
  explicit PyObjectDispatch(py::object obj) : obj_(std::move(obj)) {}
  ~PyObjectDispatch() override;
  Variant Invoke(std::string_view name, CallKind kind, Args args) override;
  const py::object& object() const { return obj_; }

 private:
  py::object obj_;
};

// Conversions between Python values and the component's variants (GIL held).
// Python -> variant: None empty, bool, int (32 bits when it fits, else 64),
// float, str, bytes-like (a byte array), the component's own objects as they
// are, lists and tuples as arrays, any other object through PyObjectDispatch.
Variant ToVariant(const py::handle& value);
// Variant -> Python: byte arrays as bytes, the component's objects as their
// Python classes, stand-ins as the Python object they stand for.
py::object FromVariant(const Variant& value);
// An object reference as Python: None, the wrapped Python object, or the
// component's object.
py::object FromObject(const ObjectRef& ref);
// A Python object as an object reference (None gives none).
ObjectRef ToObject(const py::handle& value);

// The bytes of any C-contiguous buffer-protocol object (bytes, bytearray,
// memoryview, array.array, a numpy array); TypeError for anything else.
TB BytesOf(const py::handle& data, const char* what);

}  // namespace brevlink::python
