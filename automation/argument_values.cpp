/*
 * Reads script values as bytes or byte arrays. ByteArrayArgument picks a path by the value's kind;
 * arrays and array-like objects are copied element by element through Element, and a bad element
 * raises, so no partial array is returned.
 */
#include "automation/argument_values.h"

#include <string>

#include "shell/runtime_error.h"

namespace brevlink::automation {

namespace {

uint8_t Element(const Variant& e) {
  // A nested array, text or object is no byte; a number must fit one.
  if (!e.IsNumber() && !e.IsBool()) Raise(kErrTypeMismatch);
  return e.IsBool() ? ByteArgument(e) : e.ToByte();
}

}  // namespace

uint8_t ByteArgument(const Variant& v) {
  if (v.IsBool()) return v.ToBool() ? 255 : 0;
  return v.ToByte();
}

TB ByteArrayArgument(const Variant& v) {
  if (v.IsBytes()) return v.ToTB();
  if (v.IsEmpty()) return TB();
  if (v.IsArray()) {
    const Variant::Array& a = v.ToArray();
    TB tb = TB::Zeros(a.size());
    for (size_t i = 0; i < a.size(); ++i) tb[static_cast<int64_t>(i)] = Element(a[i]);
    return tb;
  }
  if (v.IsObject()) {
    ObjectRef o = v.ToObject();
    if (!o) Raise(kErrObjectNotSet);
    const int32_t n = o->Get("length").ToInt32();
    // Checked before the cast to size_t, which would turn -1 into an enormous size.
    if (n < 0) Raise(kErrOverflow);
    TB tb = TB::Zeros(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) tb[i] = Element(o->Get(std::to_string(i)));
    return tb;
  }
  Raise(kErrTypeMismatch);
}

}  // namespace brevlink::automation
