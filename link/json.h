// A small JSON value for the --json output: objects keep the order in which
// their members were added, so the output reads like the text form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace brevlink {

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;

  Json() = default;  // null
  Json(bool v) : v_(v) {}
  Json(int v) : v_(int64_t{v}) {}
  Json(int64_t v) : v_(v) {}
  Json(uint32_t v) : v_(int64_t{v}) {}
  Json(double v) : v_(v) {}
  Json(const char* v) : v_(std::string(v)) {}
  Json(std::string v) : v_(std::move(v)) {}
  Json(Array v) : v_(std::move(v)) {}
  Json(Object v) : v_(std::move(v)) {}
  static Json MakeObject() { return Json(Object{}); }
  static Json MakeArray() { return Json(Array{}); }

  // Object member: set (replacing a member of the same name) and read.
  Json& Set(const std::string& key, Json value);
  const Json* Find(const std::string& key) const;
  // Array element.
  Json& Push(Json value);

  bool IsObject() const { return std::holds_alternative<Object>(v_); }
  const auto& raw() const { return v_; }

  // Compact text on one line; non-finite doubles are written as null.
  std::string Dump() const;

 private:
  void DumpTo(std::string& out) const;
  std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> v_ = nullptr;
};

// `s` as a JSON string literal, quotes included; bytes that are not valid
// UTF-8 are written as U+FFFD so the output always parses.
std::string JsonQuote(const std::string& s);

}  // namespace brevlink
