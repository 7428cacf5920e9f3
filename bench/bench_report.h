// One measured figure: an ordered list of named values, printed as one JSON
// line, and the human tables of the three kinds of run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brevlink::bench {

class Figure {
 public:
  Figure& Text(const std::string& key, const std::string& v);
  Figure& Int(const std::string& key, int64_t v);
  Figure& Bool(const std::string& key, bool v);
  // `digits` after the decimal point.
  Figure& Real(const std::string& key, double v, int digits);

  std::string Json() const;
  // The value under `key` as printed, "" when absent.
  std::string Get(const std::string& key) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;  // value already in JSON form
};

// Prints `figures` as a table with the given columns (key, heading).
void PrintTable(const std::string& title, const std::vector<Figure>& figures,
                const std::vector<std::pair<std::string, std::string>>& columns);

}  // namespace brevlink::bench
