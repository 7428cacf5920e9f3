/*
 * Converts the value held in a variant to the type a caller asks for, or raises a run-time error.
 * Integer conversions all pass through ToInt64, which fixes the rules for Booleans, rounding and
 * text; the narrower ones then narrow its result.
 */
#include "shell/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shell/checked_math.h"

namespace brevlink {

bool Variant::IsNumber() const {
  return std::holds_alternative<uint8_t>(v_) || std::holds_alternative<int16_t>(v_) ||
         std::holds_alternative<int32_t>(v_) || std::holds_alternative<int64_t>(v_) ||
         std::holds_alternative<double>(v_);
}

namespace {
int64_t RoundHalfEven(double d) {
  // The bound lies just under 2^63 (about 9.22e18), so the cast below cannot overflow; NaN and
  // infinities are refused too.
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) Raise(kErrOverflow);
  // 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(d));  // default rounding mode: to nearest, ties to even
}
}  // namespace

int64_t Variant::ToInt64() const {
  if (auto p = std::get_if<bool>(&v_)) return *p ? -1 : 0;
  if (auto p = std::get_if<uint8_t>(&v_)) return *p;
  if (auto p = std::get_if<int16_t>(&v_)) return *p;
  if (auto p = std::get_if<int32_t>(&v_)) return *p;
  if (auto p = std::get_if<int64_t>(&v_)) return *p;
  if (auto p = std::get_if<double>(&v_)) return RoundHalfEven(*p);
  if (IsEmpty()) return 0;
  if (auto p = std::get_if<std::string>(&v_)) {
    const char* s = p->c_str();
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(s, &end);
    while (end && *end == ' ') ++end;
    // The text must hold a number and nothing after it but spaces: "12 " gives 12, while "12x" and
    // empty text fail with 13.
    if (end == s || (end && *end != '\0')) Raise(kErrTypeMismatch);
    if (errno == ERANGE) Raise(kErrOverflow);
    return RoundHalfEven(d);
  }
  Raise(kErrTypeMismatch);
}

int32_t Variant::ToInt32() const { return checked::Narrow<int32_t>(ToInt64()); }
int16_t Variant::ToInt16() const { return checked::Narrow<int16_t>(ToInt64()); }
uint8_t Variant::ToByte() const { return checked::Narrow<uint8_t>(ToInt64()); }

double Variant::ToDouble() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  if (auto p = std::get_if<std::string>(&v_)) {
    char* end = nullptr;
    double d = std::strtod(p->c_str(), &end);
    if (end == p->c_str() || *end != '\0') Raise(kErrTypeMismatch);
    return d;
  }
  // Booleans and empty variants take the integer rules, so true becomes -1.0 and empty 0.0.
  return static_cast<double>(ToInt64());
}

bool Variant::ToBool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  // Tested before any rounding: 0.4 is true here, though ToInt64 would make it 0.
  if (auto p = std::get_if<double>(&v_)) return *p != 0.0;
  return ToInt64() != 0;
}

std::string Variant::ToString() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  if (IsEmpty()) return {};
  if (auto p = std::get_if<bool>(&v_)) return *p ? "True" : "False";
  if (auto p = std::get_if<double>(&v_)) {
    char buf[64];
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", *p);
    return buf;
  }
  if (IsNumber()) return std::to_string(ToInt64());
  Raise(kErrTypeMismatch);
}

const TB& Variant::ToTB() const {
  if (auto p = std::get_if<TB>(&v_)) return *p;
  Raise(kErrTypeMismatch);
}
// Refers to the array inside the variant, so a caller's changes stay in it.
TB& Variant::ToTB() {
  if (auto p = std::get_if<TB>(&v_)) return *p;
  Raise(kErrTypeMismatch);
}

ObjectRef Variant::ToObject() const {
  if (auto p = std::get_if<ObjectRef>(&v_)) return *p;
  if (IsEmpty()) return nullptr;
  Raise(kErrTypeMismatch);
}

const Variant::Array& Variant::ToArray() const {
  if (auto p = std::get_if<Array>(&v_)) return *p;
  Raise(kErrTypeMismatch);
}

}  // namespace brevlink
