#include "python/src/python_calls.h"

namespace brevlink::python {

namespace {
// The kept exception of this thread; only touched with the GIL held.
struct Kept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
};
thread_local Kept kept;
}  // namespace

void KeepPythonError(py::error_already_set& e) {
  // A second exception while one is kept (a callback raising again during
  // the cleanup of the first) is dropped: the first is the one to report.
  if (kept.type) return;
  e.restore();
  PyErr_Fetch(&kept.type, &kept.value, &kept.trace);
}

bool PythonErrorKept() { return kept.type != nullptr; }

void RaiseKeptPythonError() {
  if (!kept.type) return;
  PyErr_Restore(kept.type, kept.value, kept.trace);
  kept = {};
  throw py::error_already_set();
}

std::recursive_mutex& EnvironmentLock() {
  static std::recursive_mutex m;
  return m;
}

std::recursive_mutex& ObjectModelLock() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace brevlink::python
