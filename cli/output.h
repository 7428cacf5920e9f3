// What a command gives back: text lines for a person, printed as they come,
// or the same result as members of one JSON object for --json, printed at the
// end by the tool.
#pragma once

#include <cstdio>
#include <string>

#include "link/json.h"

namespace brevlink::cli {

class Output {
 public:
  Output(bool json, std::FILE* out) : json_(json), out_(out) {}
  bool json() const { return json_; }

  // A line of the text form (a newline is added); printed at once.
  void Line(const std::string& text) {
    if (json_) return;
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  // Text that already ends its lines (a hex dump); printed at once.
  void Block(const std::string& text) {
    if (json_) return;
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }
  // With --json, one object printed at once on a line of its own, before the
  // result (a watch's changes).
  void Stream(const Json& j) {
    if (!json_) return;
    const std::string text = j.Dump() + "\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }
  // A member of the JSON result.
  Json& Set(const std::string& key, Json value) { return result_.Set(key, std::move(value)); }
  const Json& result() const { return result_; }

 private:
  bool json_;
  std::FILE* out_;
  Json result_ = Json::MakeObject();
};

}  // namespace brevlink::cli
