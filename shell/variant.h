// Variant: what the interfaces hold in variants. Conversions follow the
// automation rules the component relies on: a value of the wrong kind fails
// with 13 (type mismatch), one that does not fit with 6 (overflow).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/byte_array.h"

namespace brevlink {

class Dispatch;
using ObjectRef = std::shared_ptr<Dispatch>;

class Variant {
 public:
  struct Empty {
    friend bool operator==(Empty, Empty) { return true; }
  };
  using Array = std::vector<Variant>;

  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(uint8_t v) : v_(v) {}
  Variant(int16_t v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(int64_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(TB v) : v_(std::move(v)) {}
  Variant(ObjectRef v) : v_(std::move(v)) {}
  template <typename T, typename = std::enable_if_t<std::is_base_of_v<Dispatch, T>>>
  Variant(std::shared_ptr<T> v) : v_(ObjectRef(std::move(v))) {}
  Variant(Array v) : v_(std::move(v)) {}

  bool IsEmpty() const { return std::holds_alternative<Empty>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsNumber() const;
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsBytes() const { return std::holds_alternative<TB>(v_); }
  bool IsObject() const { return std::holds_alternative<ObjectRef>(v_); }
  bool IsArray() const { return std::holds_alternative<Array>(v_); }

  // Numbers: integers, Booleans (true is -1), doubles rounded half to even,
  // numeric text. Anything else is a type mismatch (13); out of range is 6.
  int64_t ToInt64() const;
  int32_t ToInt32() const;
  int16_t ToInt16() const;
  uint8_t ToByte() const;
  double ToDouble() const;
  bool ToBool() const;
  std::string ToString() const;
  // The byte array held; 13 when the variant holds none.
  const TB& ToTB() const;
  TB& ToTB();
  // The object held; an empty variant or a null reference gives none, any other
  // kind is a type mismatch.
  ObjectRef ToObject() const;
  const Array& ToArray() const;

  const auto& raw() const { return v_; }
  friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

 private:
  std::variant<Empty, bool, uint8_t, int16_t, int32_t, int64_t, double, std::string, TB, ObjectRef, Array> v_;
};

}  // namespace brevlink
