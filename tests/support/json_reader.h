// A strict JSON reader for the tool's output: enough to check that it parses
// and to look at its members.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brevlink::test {

// ---- A strict JSON reader, enough to check that the output parses and to
// look at its members.
struct JValue {
  // A default-made JValue holds the first alternative, null. Numbers are held as double, with or
  // without a fraction.
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<JValue>, std::map<std::string, JValue>> v;
  // A missing key, or a value that is not an object, gives one shared null, so lookups chain
  // without checks: v["a"]["b"] is null when "a" is absent. An absent member and an explicit null
  // look the same here.
  const JValue& operator[](const std::string& k) const {
    static const JValue none;
    const auto* m = std::get_if<std::map<std::string, JValue>>(&v);
    if (!m) return none;
    auto it = m->find(k);
    return it == m->end() ? none : it->second;
  }
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
};

// Recursive descent with one cursor, i_: each helper moves it past what it accepted, and a false
// from Value or String ends the whole parse. The cursor is not put back then, so a reader serves
// for one document.
class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  // The single value of the text (trailing whitespace allowed); nothing when malformed.
  std::optional<JValue> ReadDocument() {
    JValue v;
    if (!Value(v)) return std::nullopt;
    Ws();
    // Text left after the value makes the document malformed: "1 2" fails here with the cursor on
    // the 2.
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool Lit(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool String(std::string& out) {
    if (s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k)
            if (!isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          out += '?';
          i_ += 4;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return false;
        } else {
          out += e == 'n' ? '\n' : e;
        }
      } else {
        out += static_cast<char>(c);
      }
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool Value(JValue& out) {
    Ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      std::map<std::string, JValue> m;
      Ws();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        out.v = m;
        return true;
      }
      for (;;) {
        Ws();
        std::string k;
        if (i_ >= s_.size() || !String(k)) return false;
        Ws();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        // A repeated key parses into the same entry, so the last value wins.
        if (!Value(m[k])) return false;
        Ws();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_++] != '}') return false;
        out.v = std::move(m);
        return true;
      }
    }
    if (c == '[') {
      ++i_;
      std::vector<JValue> a;
      Ws();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        out.v = a;
        return true;
      }
      for (;;) {
        // Once the element is added a value must follow, so [1,] fails on the bracket.
        a.emplace_back();
        if (!Value(a.back())) return false;
        Ws();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_++] != ']') return false;
        out.v = std::move(a);
        return true;
      }
    }
    if (c == '"') {
      std::string str;
      if (!String(str)) return false;
      out.v = std::move(str);
      return true;
    }
    if (Lit("true")) return out.v = true, true;
    if (Lit("false")) return out.v = false, true;
    if (Lit("null")) return out.v = nullptr, true;
    // stod throws when no number starts here or it is out of range, and both count as malformed.
    // For "12]" used becomes 2, which leaves the cursor on the bracket.
    size_t used = 0;
    try {
      out.v = std::stod(s_.substr(i_), &used);
    } catch (...) {
      return false;
    }
    i_ += used;
    return used > 0;
  }
  // Held by reference: the text must outlive the reader.
  const std::string& s_;
  size_t i_ = 0;
};

// A failure is recorded without stopping the test, and the null returned lets later lookups go on.
inline JValue ParseJsonOrFail(const std::string& text) {
  auto v = JsonReader(text).ReadDocument();
  EXPECT_TRUE(v.has_value()) << "not JSON: " << text;
  return v.value_or(JValue{});
}

// T must be one of the variant's alternatives, so numbers are asked for as double.
template <typename T>
T Get(const JValue& v) {
  const T* p = std::get_if<T>(&v.v);
  EXPECT_NE(p, nullptr);
  return p ? *p : T{};
}

}  // namespace brevlink::test
