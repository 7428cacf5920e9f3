// Calls from Python into the component and back.
//
// Every call that may wait on the line runs with the GIL released, so other
// Python threads run meanwhile. Whatever the component calls back into Python
// (a progress callable, a host object's Error.SetError, a combo box) takes the
// GIL again. An exception raised there cannot travel through the component as
// a failure number without losing what it was, so it is kept for the thread
// and the component is left with PythonRaised, which no failure trap of the
// component catches; once the call is back in Python, the kept exception is
// raised again, unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <mutex>
#include <type_traits>

#include <utility>
#include "shell/runtime_error.h"

namespace brevlink::python {

namespace py = pybind11;

// Leaves the component's frames when a progress callable of a Link has
// raised: no trap of the component catches it, so the transfer stops there.
struct PythonRaised {};

// The failure number that stands for a Python exception inside the
// component, where it goes through the component's own traps (the host
// objects of the object model): "invalid procedure call or argument".
inline constexpr int32_t kErrPythonRaised = 5;

// Keeps the exception now set in Python for this thread (the GIL is held).
void KeepPythonError(py::error_already_set& e);
// Whether an exception is kept for this thread.
bool PythonErrorKept();
// Raises the kept exception (GIL held); no-op when none is kept.
void RaiseKeptPythonError();

// Runs `f` with the GIL released and raises any exception Python code raised
// inside it once the GIL is held again.
template <typename F>
auto Released(F&& f) -> decltype(f()) {
  using R = decltype(f());
  std::exception_ptr other;
  if constexpr (std::is_void_v<R>) {
    {
      py::gil_scoped_release nogil;
      try {
        f();
      } catch (const PythonRaised&) {
      } catch (...) {
        other = std::current_exception();
      }
    }
    RaiseKeptPythonError();
    if (other) std::rethrow_exception(other);
  } else {
    R result{};
    {
      py::gil_scoped_release nogil;
      try {
        result = f();
      } catch (const PythonRaised&) {
      } catch (...) {
        other = std::current_exception();
      }
    }
    RaiseKeptPythonError();
    if (other) std::rethrow_exception(other);
    return result;
  }
}

// Calls back into Python from the component: takes the GIL, runs `f`, and
// turns a Python exception into PythonRaised after keeping it.
template <typename F>
auto IntoPython(F&& f) -> decltype(f()) {
  py::gil_scoped_acquire gil;
  try {
    return f();
  } catch (py::error_already_set& e) {
    KeepPythonError(e);
    throw PythonRaised{};
  } catch (py::builtin_exception& e) {  // a conversion that Python refused
    e.set_error();
    py::error_already_set err;
    KeepPythonError(err);
    throw PythonRaised{};
  }
}

// The same for the object model's host-side objects: the exception becomes
// the failure kErrPythonRaised, so that the component's traps leave its state
// as after any failure of a host's call. Once an exception is kept, later
// calls into Python on this thread fail the same way without running, until
// the call is back in Python and the exception is raised there.
template <typename F>
auto IntoPythonAsFailure(F&& f) -> decltype(f()) {
  if (PythonErrorKept()) Raise(kErrPythonRaised, "a Python exception is on its way out");
  py::gil_scoped_acquire gil;
  try {
    return f();
  } catch (py::error_already_set& e) {
    KeepPythonError(e);
  } catch (py::builtin_exception& e) {
    e.set_error();
    py::error_already_set err;
    KeepPythonError(err);
  }
  Raise(kErrPythonRaised, "a Python exception is on its way out");
}

// The port mapping and the settings store live in the process's environment
// and one file: every open, close and port scan holds this lock, so that one
// link's mapping is not changed under another's open. Taken with the GIL
// released; recursive, since a host's callback may open a link.
std::recursive_mutex& EnvironmentLock();

// The objects of the ported object model are used through one lock: one
// Python thread at a time inside them (the component's objects take no locks
// of their own). Recursive, since the component calls the host back.
std::recursive_mutex& ObjectModelLock();

}  // namespace brevlink::python
