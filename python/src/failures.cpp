/*
 * Turns a component failure, or a verify mismatch, into a Python exception object and throws it
 * through pybind11. RaiseFailure picks the class by number and context, gathers the details as
 * keyword arguments and instantiates it from brevlink._errors. RaiseVerifyError does the same for
 * one fixed class. Both end in Throw, so neither returns, and both touch Python objects, so the
 * GIL must be held.
 */
#include "python/src/failures.h"

#include <cerrno>
#include <string_view>

#include "protocol/exchange_support.h"
#include "serial/serial_errors.h"
#include "shell/runtime_error.h"

namespace brevlink::python {

namespace {

// The system's cause of a port's failure, as an errno, where there is one.
int SystemError(const Failure& f) {
  // A recorded system error wins over the two mapped numbers; 0 means no known cause and reaches
  // Python as None.
  if (f.system_error != 0) return f.system_error;
  if (f.number == kErrSerialAccessDenied) return EACCES;
  if (f.number == kErrSerialPortOpen) return EBUSY;
  return 0;
}

bool IsPortNumber(int32_t n) {
  return n == kErrCannotOpen || n == kErrSerialInvalidPort || n == kErrSerialPortOpen || n == kErrSerialAccessDenied;
}

std::string WithoutFinalNewline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A null position gives None, so a script can tell "no transfer" from a transfer that confirmed 0
// bytes.
py::object Position(const TransferPosition* position, int64_t TransferPosition::*member) {
  return position ? py::object(py::int_(position->*member)) : py::object(py::none());
}

[[noreturn]] void Throw(const py::object& error) {
  // The error indicator must be set first, because error_already_set takes the pending exception
  // from it when constructed.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace

void RaiseFailure(const Failure& f, FailureContext context, const TransferPosition* position) {
  const char* name = "Error";
  // Tested before the context, so a time-out while opening stays a TimeoutError.
  if (f.number == kErrAnswerTimeOut)
    name = "TimeoutError";
  else if (IsPortNumber(f.number) || context == FailureContext::Open)
    name = "PortError";
  py::module_ errors = py::module_::import("brevlink._errors");
  const std::string hint = f.hint.empty() ? DefaultHint(f.number) : f.hint;
  py::dict extra;
  // Only PortError is passed the errno keyword; for the other classes extra stays empty.
  if (std::string_view(name) == "PortError") {
    const int err = SystemError(f);
    extra["errno"] = err != 0 ? py::object(py::int_(err)) : py::object(py::none());
  }
  py::object error = errors.attr(name)(
      WithoutFinalNewline(FormatFailure(f)), py::arg("number") = f.number, py::arg("source") = f.source,
      py::arg("description") = MeaningOf(f.number), py::arg("reported") = f.description, py::arg("hint") = hint,
      py::arg("confirmed") = Position(position, &TransferPosition::confirmed),
      py::arg("resume_address") = Position(position, &TransferPosition::resume_address), **extra);
  Throw(error);
}

void RaiseVerifyError(int64_t address, const std::string& message, const TransferPosition* position) {
  py::module_ errors = py::module_::import("brevlink._errors");
  py::object error = errors.attr("VerifyError")(
      message, py::arg("address") = address, py::arg("confirmed") = Position(position, &TransferPosition::confirmed),
      py::arg("resume_address") = Position(position, &TransferPosition::resume_address));
  Throw(error);
}

}  // namespace brevlink::python
