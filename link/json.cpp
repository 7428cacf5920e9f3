/*
 * Holds a JSON value in a variant and writes it as compact text. Set and Push build the tree,
 * turning a value of another kind into an empty object or array first; Dump walks it recursively
 * through a visitor. Strings and member names both pass through JsonQuote.
 */
#include "link/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace brevlink {

Json& Json::Set(const std::string& key, Json value) {
  // Whatever the value held before is dropped, so Set on a null or a number starts a new object.
  if (!IsObject()) v_ = Object{};
  auto& obj = std::get<Object>(v_);
  for (auto& [k, v] : obj) {
    if (k == key) {
      v = std::move(value);
      return v;
    }
  }
  // The reference returned points into the vector, so adding another member may invalidate it.
  obj.emplace_back(key, std::move(value));
  return obj.back().second;
}

const Json* Json::Find(const std::string& key) const {
  if (!IsObject()) return nullptr;
  for (const auto& [k, v] : std::get<Object>(v_))
    if (k == key) return &v;
  return nullptr;
}

Json& Json::Push(Json value) {
  if (!std::holds_alternative<Array>(v_)) v_ = Array{};
  auto& arr = std::get<Array>(v_);
  arr.push_back(std::move(value));
  return arr.back();
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t cp = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is refused before its bytes are read.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The smallest code point each length may carry, indexed by length, refuses overlong forms: C0
  // 80 decodes to 0, below 0x80. Surrogates are refused too.
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string JsonQuote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (size_t n = Utf8Length(s, i); n > 0) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\\ufffd";
      // Advances by a single byte, so a truncated E2 82 becomes two replacement characters and a
      // valid sequence after it is still found.
      ++i;
    }
  }
  out += '"';
  return out;
}

void Json::DumpTo(std::string& out) const {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) { out += "null"; }
    void operator()(bool b) { out += b ? "true" : "false"; }
    void operator()(int64_t n) { out += std::to_string(n); }
    void operator()(double d) {
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char buf[32];
      // Without a format, to_chars writes the shortest text that reads back to the same double and
      // ignores the locale: 0.1 gives "0.1", 2.0 gives "2".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      (void)ec;
      out.append(buf, end);
    }
    void operator()(const std::string& s) { out += JsonQuote(s); }
    void operator()(const Array& a) {
      out += '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        a[i].DumpTo(out);
      }
      out += ']';
    }
    void operator()(const Object& o) {
      out += '{';
      for (size_t i = 0; i < o.size(); ++i) {
        if (i) out += ',';
        out += JsonQuote(o[i].first);
        out += ':';
        o[i].second.DumpTo(out);
      }
      out += '}';
    }
  };
  std::visit(Visitor{out}, v_);
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

}  // namespace brevlink
