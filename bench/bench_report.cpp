/*
 * Collects results as pairs of key and text, and writes them as JSON or as an aligned table. The
 * setters turn each value into its JSON form on entry and return the figure so that calls can be
 * chained; Json then only joins the pairs, while Get turns a value back into text for people.
 * PrintTable takes its cells from Get both for measuring and for printing, so the widths fit what
 * is shown.
 */
#include "bench/bench_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brevlink::bench {

namespace {
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Escaping the backslash too keeps one at the end of the text from cancelling the closing
    // quote.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

Figure& Figure::Text(const std::string& key, const std::string& v) {
  fields_.emplace_back(key, Quote(v));
  return *this;
}

Figure& Figure::Int(const std::string& key, int64_t v) {
  fields_.emplace_back(key, std::to_string(v));
  return *this;
}

Figure& Figure::Bool(const std::string& key, bool v) {
  fields_.emplace_back(key, v ? "true" : "false");
  return *this;
}

Figure& Figure::Real(const std::string& key, double v, int digits) {
  // JSON has no NaN or infinity. CallCounts::PerFrame gives NaN when no frame was counted, and
  // that ends up here as null.
  if (!std::isfinite(v)) {
    fields_.emplace_back(key, "null");
    return *this;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  fields_.emplace_back(key, buf);
  return *this;
}

std::string Figure::Json() const {
  std::string out = "{";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ',';
    out += Quote(fields_[i].first) + ':' + fields_[i].second;
  }
  return out + "}";
}

std::string Figure::Get(const std::string& key) const {
  // Adding does not look for duplicate keys; the first match is returned.
  for (const auto& [k, v] : fields_) {
    if (k != key) continue;
    // Only text values begin with a quote; numbers, booleans and null do not.
    if (v.size() >= 2 && v.front() == '"') return v.substr(1, v.size() - 2);
    // Booleans: the late-checking mode reads on/off, every other flag yes/no.
    if (v == "true") return key == "late" ? "on" : "yes";
    if (v == "false") return key == "late" ? "off" : "no";
    return v;
  }
  return "";
}

void PrintTable(const std::string& title, const std::vector<Figure>& figures,
                const std::vector<std::pair<std::string, std::string>>& columns) {
  if (figures.empty()) return;
  std::vector<size_t> width;
  for (const auto& [key, heading] : columns) {
    size_t w = heading.size();
    for (const auto& f : figures) w = std::max(w, f.Get(key).size());
    width.push_back(w);
  }
  std::printf("\n%s\n", title.c_str());
  std::string rule;
  for (size_t i = 0; i < columns.size(); ++i) {
    std::printf("%s%*s", i ? "  " : "", static_cast<int>(width[i]), columns[i].second.c_str());
    // The rule counts the two-space gap before every column but the first: widths 5 and 8 give 5 +
    // 2 + 8 = 15 dashes, the length of a row.
    rule += std::string(width[i] + (i ? 2 : 0), '-');
  }
  std::printf("\n%s\n", rule.c_str());
  for (const auto& f : figures) {
    for (size_t i = 0; i < columns.size(); ++i)
      std::printf("%s%*s", i ? "  " : "", static_cast<int>(width[i]), f.Get(columns[i].first).c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace brevlink::bench
