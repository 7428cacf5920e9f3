#include "python/src/py_object.h"

#include <cstring>
#include <limits>

#include "python/src/python_calls.h"
#include "shell/runtime_error.h"

namespace brevlink::python {

PyObjectDispatch::~PyObjectDispatch() {
  // The component may release its reference anywhere, GIL or not; the
  // interpreter may already be gone at exit.
  if (!Py_IsInitialized()) {
    // Gives up the pointer without a decref, so that obj_'s own destructor finds nothing to
    // release; a decref needs a live interpreter.
    obj_.release();
    return;
  }
  py::gil_scoped_acquire gil;
  // Drops the reference while the GIL is held. Left to the member's destructor, that would happen
  // after this body, when `gil` has already been released.
  obj_ = py::object();
}

Variant PyObjectDispatch::Invoke(std::string_view name, CallKind kind, Args args) {
  return IntoPythonAsFailure([&]() -> Variant {
    const std::string member(name);
    // Applies to puts as well: assigning to an attribute the object lacks fails instead of
    // creating it.
    if (!py::hasattr(obj_, member.c_str())) Raise(kErrNoSuchMember);
    py::object attr = obj_.attr(member.c_str());
    py::tuple call_args(args.size());
    for (size_t i = 0; i < args.size(); ++i) call_args[i] = FromVariant(args[i]);
    switch (kind) {
      case CallKind::Method:
      case CallKind::PropertyGet: {
        if (!PyCallable_Check(attr.ptr())) {
          if (!args.empty()) Raise(kErrNoSuchMember);
          return ToVariant(attr);
        }
        // For SetError(source, 5, text), a result of None thus yields 5 and a result of 0 yields
        // 0.
        py::object result = attr(*call_args);
        // A host's SetError that returns nothing keeps the failure: only an
        // explicit 0 turns a failure into success.
        if (result.is_none() && kind == CallKind::Method && name == "SetError" && args.size() > 1) return args[1];
        return ToVariant(result);
      }
      case CallKind::PropertyPut:
        if (args.size() != 1) Raise(kErrNoSuchMember);
        obj_.attr(member.c_str()) = call_args[0];
        return {};
    }
    Raise(kErrNoSuchMember);
  });
}

TB BytesOf(const py::handle& data, const char* what) {
  if (py::isinstance<py::str>(data))
    throw py::type_error(std::string(what) + ": a bytes-like object is required, not 'str'");
  if (PyObject_CheckBuffer(data.ptr()) == 0)
    throw py::type_error(std::string(what) + ": a bytes-like object is required, not '" +
                         std::string(py::str(py::type::of(data).attr("__name__"))) + "'");
  Py_buffer view;
  // A stepped view such as memoryview(b"abcdef")[::2] fails here. Python's pending error is
  // cleared so that the TypeError thrown below replaces it.
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + ": the buffer must be C-contiguous");
  }
  // view.len counts bytes, not items: four 16-bit items give 8. The TB is built before the
  // release, since view.buf is valid only until then.
  TB tb(static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len));
  PyBuffer_Release(&view);
  return tb;
}

ObjectRef ToObject(const py::handle& value) {
  if (value.is_none()) return nullptr;
  if (py::isinstance<Dispatch>(value)) return value.cast<std::shared_ptr<Dispatch>>();
  return std::make_shared<PyObjectDispatch>(py::reinterpret_borrow<py::object>(value));
}

Variant ToVariant(const py::handle& value) {
  if (value.is_none()) return {};
  // Tested before int, because True is also an int in Python and would become 1.
  if (py::isinstance<py::bool_>(value)) return Variant(value.cast<bool>());
  if (py::isinstance<py::int_>(value)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) Raise(kErrOverflow);
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      return Variant(static_cast<int32_t>(v));
    return Variant(static_cast<int64_t>(v));
  }
  if (py::isinstance<py::float_>(value)) return Variant(value.cast<double>());
  if (py::isinstance<py::str>(value)) return Variant(value.cast<std::string>());
  if (PyObject_CheckBuffer(value.ptr())) return Variant(BytesOf(value, "value"));
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Variant::Array a;
    for (auto item : value) a.push_back(ToVariant(item));
    return Variant(std::move(a));
  }
  return Variant(ToObject(value));
}

py::object FromObject(const ObjectRef& ref) {
  if (!ref) return py::none();
  // Unwrapping keeps identity: Python gets back the very object it passed in, not a wrapper around
  // it.
  if (auto* stand_in = dynamic_cast<PyObjectDispatch*>(ref.get())) return stand_in->object();
  return py::cast(ref);
}

py::object FromVariant(const Variant& value) {
  return std::visit(
      [](const auto& v) -> py::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Variant::Empty>) {
          return py::none();
        } else if constexpr (std::is_same_v<T, bool>) {
          return py::bool_(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return py::float_(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The component's texts are bytes; anything that is not UTF-8 is
          // shown, not refused.
          return py::reinterpret_steal<py::object>(
              PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace"));
        } else if constexpr (std::is_same_v<T, TB>) {
          return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, ObjectRef>) {
          return FromObject(v);
        } else if constexpr (std::is_same_v<T, Variant::Array>) {
          py::list l;
          for (const Variant& item : v) l.append(FromVariant(item));
          return l;
        } else {
          // Takes the alternatives without a branch of their own, widened to 64 bits; a type added
          // to Variant lands here unless it gets one.
          return py::int_(static_cast<int64_t>(v));
        }
      },
      value.raw());
}

}  // namespace brevlink::python
