// The component's failures as Python exceptions: brevlink.Error and the
// subclasses a script catches on their own (defined in brevlink/_errors.py).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "link/failure.h"

namespace brevlink::python {

namespace py = pybind11;

enum class FailureContext { Call, Open };

// How far a failed transfer got: the bytes from the start of the block that
// are surely in place, and the address of the first byte that is not.
struct TransferPosition {
  int64_t confirmed = 0;
  int64_t resume_address = 0;
};

// Raises the exception for `f`: TimeoutError for the no-answer number,
// PortError for the port's open failures (and for any failure while a link
// opens; its errno the system's cause where there is one), Error otherwise; a transfer's failure carries its position
// as .confirmed and .resume_address (None otherwise). GIL held.
[[noreturn]] void RaiseFailure(const Failure& f, FailureContext context = FailureContext::Call,
                               const TransferPosition* position = nullptr);
// VerifyError: the bytes read back differ from those written at `address`.
[[noreturn]] void RaiseVerifyError(int64_t address, const std::string& message,
                                   const TransferPosition* position = nullptr);

}  // namespace brevlink::python
