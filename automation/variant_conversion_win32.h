// Automation VARIANTs and the component's Variant, both ways, in one place.
//
// In: every integer and floating type keeps its kind (the member table then
// converts it as the parameter's type says); BSTR is text; a SAFEARRAY of
// bytes is a byte array; any other one-dimensional SAFEARRAY (VBScript's
// Array(...) makes one of variants) is an array of values; objects are the
// component's own (unwrapped) or the host's (called through IDispatch). By
// reference values are read through. Null is taken as Nothing (JScript
// writes `p.Upgrade = null`), so a number or text from it is a type
// mismatch (13), as is a kind without a meaning here.
//
// Out: Booleans as VARIANT_BOOL (-1), byte arrays as SAFEARRAY of VT_UI1,
// arrays of values as SAFEARRAY of VARIANT, 64-bit integers as VT_I4 when
// they fit and VT_R8 otherwise.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

#include "shell/dispatch.h"

namespace brevlink::automation {

Variant FromVariant(const VARIANT& v);
// Fills `out`, which holds nothing that needs freeing.
void ToVariant(const Variant& value, VARIANT* out);
// Stores `value` into the caller's variable that `ref` points to (a
// VT_BYREF VARIANT), in the variable's own type where it has one.
void WriteBack(const Variant& value, VARIANT* ref);

// Whether the argument was left out (VT_ERROR with DISP_E_PARAMNOTFOUND).
bool IsMissing(const VARIANT& v);

std::string Utf8(const wchar_t* s, int length = -1);
std::wstring Wide(const std::string& s);
// A new BSTR; the caller frees it.
BSTR NewBstr(const std::string& s);

}  // namespace brevlink::automation
