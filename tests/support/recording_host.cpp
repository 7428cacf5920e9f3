/*
 * Builds a host whose Error property yields an object that logs each SetError call and answers
 * through a replaceable function.
 */
#include "tests/support/recording_host.h"

namespace brevlink::test {

RecordingHost::RecordingHost() : host_(HostObject::Make()), error_(HostObject::Make()) {
  error_->Method("SetError", [this](Args a) -> Variant {
    reports.push_back({a[0].ToObject(), a[1].ToInt32(), a[2].ToString()});
    return Variant(answer(a[1].ToInt32()));
  });
  // Held weakly, so the property's closure does not itself keep the error object alive.
  std::weak_ptr<HostObject> err = error_;
  host_->Property("Error", [err] { return Variant(ObjectRef(err.lock())); });
}

std::vector<int32_t> RecordingHost::Numbers() const {
  std::vector<int32_t> r;
  for (const auto& rep : reports) r.push_back(rep.number);
  return r;
}

}  // namespace brevlink::test
