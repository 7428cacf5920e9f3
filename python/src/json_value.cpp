/*
 * Converts a JSON value to Python objects by visiting its variant and recursing into arrays and
 * objects, building new containers from the inside out. It creates Python objects, so the GIL must
 * be held.
 */
#include "python/src/json_value.h"

namespace brevlink::python {

namespace py = pybind11;

py::object FromJson(const Json& j) {
  return std::visit(
      [](const auto& v) -> py::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return py::none();
        } else if constexpr (std::is_same_v<T, bool>) {
          return py::bool_(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return py::int_(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return py::float_(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The decoder returns a new reference, which steal takes over without a second
          // increment. With "replace", invalid UTF-8 becomes U+FFFD instead of raising.
          return py::reinterpret_steal<py::object>(
              PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace"));
        } else if constexpr (std::is_same_v<T, Json::Array>) {
          py::list l;
          for (const auto& item : v) l.append(FromJson(item));
          return l;
        } else {
          py::dict d;
          for (const auto& [key, value] : v) d[py::str(key)] = FromJson(value);
          return d;
        }
      },
      j.raw());
}

}  // namespace brevlink::python
