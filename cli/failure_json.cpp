#include "cli/failure_json.h"

namespace brevlink::cli {

Json FailureJson(const Failure& f) {
  Json j = Json::MakeObject();
  j.Set("number", int64_t{f.number});
  j.Set("hex", HexOf(f.number));
  j.Set("source", f.source);
  j.Set("description", f.description);
  j.Set("meaning", f.context.empty() ? MeaningOf(f.number) : f.context + ": " + MeaningOf(f.number));
  const std::string hint = f.hint.empty() ? DefaultHint(f.number) : f.hint;
  j.Set("hint", hint);
  return j;
}

}  // namespace brevlink::cli
