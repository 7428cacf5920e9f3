/*
 * Converts values between Automation's VARIANT and the component's Variant, and stores results
 * into variables the caller passed by reference. FromVariant strips references first, then hands
 * arrays to FromArray, which calls it back for each element that is not a plain byte. ToVariant
 * works the other way and recurses for arrays of values. WriteBack builds on ToVariant, then
 * coerces the result to the type of the caller's variable. Temporary VARIANTs are mostly held in
 * ScopedVariant, so ownership moves out by setting their type to VT_EMPTY.
 */
#include "automation/variant_conversion_win32.h"

#include <cstring>
#include <limits>

#include "automation/error_mapping_win32.h"
#include "automation/object_bridge_win32.h"
#include "shell/runtime_error.h"

namespace brevlink::automation {

namespace {

// A VARIANT freed when it goes out of scope.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
  // Two copies would both clear the same string, array or object.
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// Bytes are taken as one block, other elements one by one through FromVariant, so nested arrays
// work. A null pointer gives a default TB or an empty list, and more than one dimension is a type
// mismatch.
Variant FromArray(SAFEARRAY* psa, VARTYPE element) {
  if (!psa) return element == VT_UI1 ? Variant(TB()) : Variant(Variant::Array{});
  if (SafeArrayGetDim(psa) != 1) Raise(kErrTypeMismatch);
  LONG lo = 0, hi = -1;
  RaiseOnFailure(SafeArrayGetLBound(psa, 1, &lo));
  RaiseOnFailure(SafeArrayGetUBound(psa, 1, &hi));
  // Bounds are inclusive and need not start at 0: 1 to 3 gives 3 elements, while 0 to -1 is an
  // empty array.
  const size_t n = hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
  if (element == VT_UI1) {
    void* data = nullptr;
    RaiseOnFailure(SafeArrayAccessData(psa, &data));
    TB tb(static_cast<const uint8_t*>(data), n);
    SafeArrayUnaccessData(psa);
    return Variant(std::move(tb));
  }
  Variant::Array items;
  items.reserve(n);
  for (LONG i = lo; i <= hi; ++i) {
    ScopedVariant e;
    if (element == VT_VARIANT) {
      RaiseOnFailure(SafeArrayGetElement(psa, &i, &e.v));
    } else {
      // The element's storage is the VARIANT's value field.
      RaiseOnFailure(SafeArrayGetElement(psa, &i, &V_UI1(&e.v)));
      // Tagged only after the fetch succeeded. Until then the type is VT_EMPTY and the destructor
      // frees nothing; from here on it releases a fetched string or object.
      V_VT(&e.v) = element;
    }
    items.push_back(FromVariant(e.v));
  }
  return Variant(std::move(items));
}

}  // namespace

bool IsMissing(const VARIANT& v) { return V_VT(&v) == VT_ERROR && V_ERROR(&v) == DISP_E_PARAMNOTFOUND; }

// The first call measures, the second fills. A negative length means text up to its terminator;
// null text or a failed conversion gives an empty string.
std::string Utf8(const wchar_t* s, int length) {
  if (!s) return {};
  if (length < 0) length = static_cast<int>(wcslen(s));
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

BSTR NewBstr(const std::string& s) {
  const std::wstring w = Wide(s);
  // The explicit length keeps zero characters inside the text, which a terminated copy would cut
  // off.
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

Variant FromVariant(const VARIANT& v) {
  const VARTYPE vt = V_VT(&v);
  if (vt == (VT_BYREF | VT_VARIANT)) {
    if (!V_VARIANTREF(&v)) Raise(kErrObjectNotSet);
    return FromVariant(*V_VARIANTREF(&v));
  }
  // Must come before the array test: a by-reference array has both bits set, and its field then
  // points to the array pointer. VariantCopyInd makes a direct copy, which the destructor frees.
  if (vt & VT_BYREF) {
    ScopedVariant direct;
    RaiseOnFailure(VariantCopyInd(&direct.v, const_cast<VARIANT*>(&v)));  // only read
    return FromVariant(direct.v);
  }
  // The mask leaves the element type: 0x2011 (VT_ARRAY with VT_UI1) becomes 0x11.
  if (vt & VT_ARRAY) return FromArray(V_ARRAY(&v), static_cast<VARTYPE>(vt & VT_TYPEMASK));
  switch (vt) {
    case VT_EMPTY:
      return {};
    case VT_NULL:  // JScript's null: Nothing where an object goes, a type mismatch elsewhere
      return Variant(ObjectRef());
    case VT_I1:
      return Variant(int16_t{V_I1(&v)});
    case VT_UI1:
      return Variant(uint8_t{V_UI1(&v)});
    case VT_I2:
      return Variant(int16_t{V_I2(&v)});
    // Unsigned types go to the next wider signed one, so 65535 stays 65535 instead of turning into
    // -1.
    case VT_UI2:
      return Variant(int32_t{V_UI2(&v)});
    case VT_I4:
      return Variant(int32_t{V_I4(&v)});
    case VT_INT:
      return Variant(int32_t{V_INT(&v)});
    case VT_UI4:
      return Variant(int64_t{V_UI4(&v)});
    case VT_UINT:
      return Variant(int64_t{V_UINT(&v)});
    case VT_I8:
      return Variant(int64_t{V_I8(&v)});
    case VT_UI8:
      // Nothing wider is left for 64 bits, so values above 9223372036854775807 raise an overflow
      // rather than turn negative.
      if (V_UI8(&v) > static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max())) Raise(kErrOverflow);
      return Variant(static_cast<int64_t>(V_UI8(&v)));
    case VT_R4:
      return Variant(double{V_R4(&v)});
    case VT_R8:
    case VT_DATE:
      return Variant(double{vt == VT_R8 ? V_R8(&v) : V_DATE(&v)});
    case VT_CY:
      // Currency is an integer scaled by 10000: 125000 stands for 12.5.
      return Variant(static_cast<double>(V_CY(&v).int64) / 10000.0);
    case VT_DECIMAL: {
      double d = 0;
      RaiseOnFailure(VarR8FromDec(const_cast<DECIMAL*>(&V_DECIMAL(&v)), &d));  // only read
      return Variant(d);
    }
    case VT_BOOL:
      return Variant(V_BOOL(&v) != VARIANT_FALSE);
    case VT_BSTR:
      // The BSTR's own length is used, so embedded zeros survive; a null BSTR counts as length 0
      // and gives empty text.
      return Variant(Utf8(V_BSTR(&v), static_cast<int>(SysStringLen(V_BSTR(&v)))));
    case VT_DISPATCH:
      return Variant(ObjectFromHost(V_DISPATCH(&v)));
    // Accepted only when the object also offers IDispatch. QueryInterface added a reference, which
    // is released after the conversion.
    case VT_UNKNOWN: {
      if (!V_UNKNOWN(&v)) return Variant(ObjectRef());
      IDispatch* d = nullptr;
      if (FAILED(V_UNKNOWN(&v)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) Raise(kErrTypeMismatch);
      ObjectRef o = ObjectFromHost(d);
      d->Release();
      return Variant(std::move(o));
    }
    case VT_ERROR:
      // An omitted argument becomes the empty value; any other error code is a type mismatch.
      if (V_ERROR(&v) == DISP_E_PARAMNOTFOUND) return {};
      Raise(kErrTypeMismatch);
    default:
      Raise(kErrTypeMismatch);
  }
}

void ToVariant(const Variant& value, VARIANT* out) {
  VariantInit(out);
  std::visit(
      [out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Nothing to store, as VariantInit has already set VT_EMPTY.
        if constexpr (std::is_same_v<T, Variant::Empty>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          V_VT(out) = VT_BOOL;
          V_BOOL(out) = x ? VARIANT_TRUE : VARIANT_FALSE;
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          V_VT(out) = VT_UI1;
          V_UI1(out) = x;
        } else if constexpr (std::is_same_v<T, int16_t>) {
          V_VT(out) = VT_I2;
          V_I2(out) = x;
        } else if constexpr (std::is_same_v<T, int32_t>) {
          V_VT(out) = VT_I4;
          V_I4(out) = x;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // 2147483647 still goes out as VT_I4, 2147483648 as VT_R8. Beyond 2^53 a double can no
          // longer hold every integer, so large values may be rounded.
          if (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max()) {
            V_VT(out) = VT_I4;
            V_I4(out) = static_cast<int32_t>(x);
          } else {
            V_VT(out) = VT_R8;
            V_R8(out) = static_cast<double>(x);
          }
        } else if constexpr (std::is_same_v<T, double>) {
          V_VT(out) = VT_R8;
          V_R8(out) = x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          V_VT(out) = VT_BSTR;
          V_BSTR(out) = NewBstr(x);
        } else if constexpr (std::is_same_v<T, TB>) {
          V_VT(out) = VT_ARRAY | VT_UI1;
          V_ARRAY(out) = nullptr;  // an array without bounds
          if (x.allocated()) {
            SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(x.size()));
            if (!psa) RaiseOnFailure(E_OUTOFMEMORY);
            // An allocated TB with no bytes still gets a zero-length array, unlike the null
            // pointer of an unallocated one.
            if (!x.empty()) {
              void* data = nullptr;
              SafeArrayAccessData(psa, &data);
              std::memcpy(data, x.data(), x.size());
              SafeArrayUnaccessData(psa);
            }
            V_ARRAY(out) = psa;
          }
        } else if constexpr (std::is_same_v<T, ObjectRef>) {
          V_VT(out) = VT_DISPATCH;
          // The VARIANT takes over the returned reference, and clearing it releases the object.
          V_DISPATCH(out) = DispatchForObject(x);
        } else if constexpr (std::is_same_v<T, Variant::Array>) {
          SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(x.size()));
          if (!psa) RaiseOnFailure(E_OUTOFMEMORY);
          for (LONG i = 0; i < static_cast<LONG>(x.size()); ++i) {
            // A fresh temporary for each element, freed at the end of the pass; an element may
            // itself be an array.
            ScopedVariant e;
            ToVariant(x[static_cast<size_t>(i)], &e.v);
            SafeArrayPutElement(psa, &i, &e.v);  // copies the element
          }
          V_VT(out) = VT_ARRAY | VT_VARIANT;
          V_ARRAY(out) = psa;
        }
      },
      value.raw());
}

void WriteBack(const Variant& value, VARIANT* ref) {
  const VARTYPE vt = V_VT(ref);
  // An argument passed by value has no variable behind it, so the result is dropped without an
  // error.
  if (!(vt & VT_BYREF)) return;
  if (vt == (VT_BYREF | VT_VARIANT)) {
    VARIANT fresh;
    // Converted before the old content is cleared, so a conversion that raises leaves the caller's
    // variable as it was. The plain VARIANT then passes its content on and must not be cleared
    // here.
    ToVariant(value, &fresh);
    VariantClear(V_VARIANTREF(ref));
    *V_VARIANTREF(ref) = fresh;
    return;
  }
  const VARTYPE target = static_cast<VARTYPE>(vt & ~VT_BYREF);
  ScopedVariant fresh;
  ToVariant(value, &fresh.v);
  if (target == (VT_ARRAY | VT_UI1)) {
    // Byte arrays skip the coercion below: the value must already be one, or it is a type
    // mismatch.
    if (V_VT(&fresh.v) != target) Raise(kErrTypeMismatch);
    if (*V_ARRAYREF(ref)) SafeArrayDestroy(*V_ARRAYREF(ref));
    *V_ARRAYREF(ref) = V_ARRAY(&fresh.v);
    V_VT(&fresh.v) = VT_EMPTY;  // handed over
    return;
  }
  ScopedVariant typed;
  // Coerces before anything is written: 300 for a VT_UI1 variable fails here and the old value
  // stays, while True for a VT_I2 variable becomes -1.
  RaiseOnFailure(VariantChangeType(&typed.v, &fresh.v, 0, target));
  switch (target) {
    case VT_UI1:
      *V_UI1REF(ref) = V_UI1(&typed.v);
      break;
    case VT_I2:
      *V_I2REF(ref) = V_I2(&typed.v);
      break;
    case VT_I4:
      *V_I4REF(ref) = V_I4(&typed.v);
      break;
    case VT_R4:
      *V_R4REF(ref) = V_R4(&typed.v);
      break;
    case VT_R8:
      *V_R8REF(ref) = V_R8(&typed.v);
      break;
    case VT_BOOL:
      *V_BOOLREF(ref) = V_BOOL(&typed.v);
      break;
    case VT_BSTR:
      // The variable owns its old string, so that is freed before the new pointer replaces it.
      SysFreeString(*V_BSTRREF(ref));
      *V_BSTRREF(ref) = V_BSTR(&typed.v);
      // Ownership has moved to the caller; without this the destructor would free the string just
      // stored.
      V_VT(&typed.v) = VT_EMPTY;
      break;
    case VT_DISPATCH:
      if (*V_DISPATCHREF(ref)) (*V_DISPATCHREF(ref))->Release();
      *V_DISPATCHREF(ref) = V_DISPATCH(&typed.v);
      V_VT(&typed.v) = VT_EMPTY;
      break;
    // Reached by types such as VT_DATE, even when the coercion itself succeeded.
    default:
      Raise(kErrTypeMismatch);
  }
}

}  // namespace brevlink::automation
