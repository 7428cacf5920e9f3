/*
 * Translates failures in both directions: NumberOf for those coming in from COM calls, HresultOf
 * for those going out through ReportException. A run-time number survives the round trip: 6 leaves
 * as 0x800A0006 and is read back as 6.
 */
#include "automation/error_mapping_win32.h"

#include "automation/member_table.h"
#include "automation/variant_conversion_win32.h"
#include "link/failure_table.h"
#include "shell/runtime_error.h"

namespace brevlink::automation {

int32_t NumberOf(HRESULT hr) {
  switch (hr) {
    case DISP_E_OVERFLOW:
      return kErrOverflow;
    case DISP_E_TYPEMISMATCH:
    case DISP_E_BADVARTYPE:
      return kErrTypeMismatch;
    case DISP_E_BADINDEX:
      return kErrSubscript;
    case DISP_E_UNKNOWNNAME:
    case DISP_E_MEMBERNOTFOUND:
      return kErrNoSuchMember;
    case DISP_E_BADPARAMCOUNT:
      return kErrWrongArgumentCount;
    case DISP_E_PARAMNOTOPTIONAL:
      return kErrArgumentNotOptional;
    case E_OUTOFMEMORY:
      return kErrOutOfMemory;
    default:
      break;
  }
  // 0x800A000D yields 13; a code of another facility is kept whole, as a negative number.
  if (HRESULT_FACILITY(hr) == FACILITY_CONTROL && HRESULT_SEVERITY(hr) == SEVERITY_ERROR) return HRESULT_CODE(hr);
  return static_cast<int32_t>(hr);
}

HRESULT HresultOf(int32_t number) {
  // Only 1 to 0xFFFF fits an HRESULT's code field. Numbers such as kErrDeviceFlash are already
  // HRESULTs, negative as int32_t, and pass unchanged.
  if (number > 0 && number <= 0xFFFF) return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number);
  return static_cast<HRESULT>(number);
}

void RaiseOnFailure(HRESULT hr) {
  if (FAILED(hr)) Raise(NumberOf(hr));
}

int32_t NumberOfFailedCall(HRESULT hr, EXCEPINFO& info) {
  if (hr != DISP_E_EXCEPTION) return NumberOf(hr);
  // A host may postpone filling the structure, so this must run before any field is read.
  if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  const int32_t number = info.scode ? NumberOf(info.scode) : (info.wCode ? info.wCode : NumberOf(hr));
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  // Clears the freed string pointers so that the caller cannot free them again.
  info = EXCEPINFO{};
  return number;
}

std::string DescriptionOf(int32_t number, const std::string& fallback) {
  // A sentence from the table wins over the caller's own text.
  const FailureRow* row = FindFailureRow(number);
  return row ? std::string(row->sentence) : fallback;
}

HRESULT ReportException(EXCEPINFO* info, int32_t number, const std::string& source, const std::string& description) {
  if (info) {
    *info = EXCEPINFO{};
    info->scode = HresultOf(number);
    // The receiver of the EXCEPINFO frees these strings.
    info->bstrSource = NewBstr(source);
    info->bstrDescription = NewBstr(DescriptionOf(number, description));
  }
  return DISP_E_EXCEPTION;
}

}  // namespace brevlink::automation
