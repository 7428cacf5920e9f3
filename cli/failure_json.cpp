#include "cli/failure_json.h"

namespace brevlink::cli {

Json FailureJson(const Failure& f) {
  Json j = Json::MakeObject();
  j.Set("number", int64_t{f.number});
  j.Set("hex", HexOf(f.number));
  // Members without a value are null, so that a script tests for one.
  auto text = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
  j.Set("source", text(f.source));
  j.Set("description", text(f.description));
  // The meaning of the number alone: what this run adds is in the message.
  j.Set("meaning", text(MeaningOf(f.number)));
  j.Set("hint", text(f.hint.empty() ? DefaultHint(f.number) : f.hint));
  return j;
}

}  // namespace brevlink::cli
