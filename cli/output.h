// What a command gives back: text lines for a person, and the same result as
// members of one JSON object for --json. The tool prints one or the other.
#pragma once

#include <string>

#include "cli/json.h"

namespace brevlink::cli {

class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  bool json() const { return json_; }

  // A line of the text form (a newline is added).
  void Line(const std::string& text) { text_ += text + "\n"; }
  // A member of the JSON result.
  Json& Set(const std::string& key, Json value) { return result_.Set(key, std::move(value)); }
  const Json& result() const { return result_; }
  const std::string& text() const { return text_; }

 private:
  bool json_;
  std::string text_;
  Json result_ = Json::MakeObject();
};

}  // namespace brevlink::cli
