// What the bindings of the ported object model share: every call under the
// object model's lock with the GIL released, fields read and written the same
// way, and the one adapter for members that fill a byte array.
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "protocol/protocole.h"
#include "python/src/py_object.h"
#include "python/src/python_calls.h"
#include "shell/byte_array.h"
#include "shell/globals.h"

namespace brevlink::python {

namespace py = pybind11;

// Runs `f` with the GIL released, under the object model's lock, on a
// started thread.
template <typename F>
auto Locked(F&& f) {
  return Released([&] {
    std::lock_guard lock(ObjectModelLock());
    EnsureStarted();
    return f();
  });
}

// A byte array the operation only reads: any bytes-like object.
inline TB In(const py::handle& data) { return BytesOf(data, "TBData"); }

// Binds a plain field of T read and written under the lock.
template <typename T, typename V, typename C>
void Field(C& cls, const char* name, V T::*member) {
  cls.def_property(
      name, [member](T& self) { return Locked([&] { return self.*member; }); },
      [member](T& self, V v) { Locked([&] { self.*member = v; }); });
}

// SetError(aErrNo, aDescr), which every object of the component has.
template <typename T>
auto SetErrorOf() {
  return [](T& self, int32_t aErrNo, const std::string& aDescr) {
    return Locked([&] { return self.SetError(aErrNo, aDescr); });
  };
}

// How one parameter of a member is taken from Python: read while the GIL is
// held (`Held`), then passed to the member under the lock.
template <typename A>
struct Param {  // a number or a flag, by value
  using Py = std::decay_t<A>;
  using Held = Py;
  static Held Take(Py v) { return v; }
  static A Pass(Held& h) { return h; }
};
template <>
struct Param<const TB&> {  // bytes the member reads: any bytes-like object
  using Py = py::handle;
  using Held = TB;
  static Held Take(const py::handle& h) { return In(h); }
  static const TB& Pass(Held& h) { return h; }
};
template <>
struct Param<const TB*> {  // the same, or None for none
  using Py = py::object;
  using Held = std::optional<TB>;
  static Held Take(const py::object& o) { return o.is_none() ? Held() : Held(In(o)); }
  static const TB* Pass(Held& h) { return h ? &*h : nullptr; }
};

// A member whose first parameter is the byte array it fills (TB& out): the
// Python call takes a bytearray there, which is replaced in place by what the
// member left in it, then the member's other parameters; it returns the
// member's status.
template <typename T, typename... A>
auto Filling(int32_t (T::*member)(TB&, A...)) {
  return [member](T& self, const py::bytearray& tb, typename Param<A>::Py... args) {
    std::tuple<typename Param<A>::Held...> held{Param<A>::Take(args)...};
    TB out;
    const int32_t status =
        Locked([&] { return std::apply([&](auto&... h) { return (self.*member)(out, Param<A>::Pass(h)...); }, held); });
    if (PyByteArray_Resize(tb.ptr(), static_cast<Py_ssize_t>(out.size())) != 0) throw py::error_already_set();
    if (!out.empty()) std::memcpy(PyByteArray_AsString(tb.ptr()), out.data(), out.size());
    return status;
  };
}

// The classes' bindings, one file each (object_model.cpp calls them).
void BindAutoErrors(py::module_& m);
void BindComPort(py::module_& m);
void BindExtendProtocole(py::module_& m);
void BindInternalProtocole(py::module_& m);
void BindProtocole(py::module_& m);
void BindDiscovery(py::module_& m);

}  // namespace brevlink::python
