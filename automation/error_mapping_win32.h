// Failures across the automation boundary: an HRESULT (or a host's
// exception) becomes the run-time number the component carries, and a
// run-time number becomes the exception a script sees as Err.Number.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <string>

namespace brevlink::automation {

// Run-time numbers travel in the control facility (0x800A0000 + n), which is
// how script hosts show them; other HRESULTs keep their value.
int32_t NumberOf(HRESULT hr);
HRESULT HresultOf(int32_t number);

// Raises the failure's number when `hr` failed.
void RaiseOnFailure(HRESULT hr);

// The number of a failed call into a host object: from its exception when it
// raised one (the EXCEPINFO's strings are freed), else from the HRESULT.
int32_t NumberOfFailedCall(HRESULT hr, EXCEPINFO& info);

// The library's sentence for a number (link/failure_table), shown to scripts
// as Err.Description; `fallback` for a number without one.
std::string DescriptionOf(int32_t number, const std::string& fallback);

// Fills `info` (when given) and returns DISP_E_EXCEPTION.
HRESULT ReportException(EXCEPINFO* info, int32_t number, const std::string& source, const std::string& description);

}  // namespace brevlink::automation
