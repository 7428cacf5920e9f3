// Progress sinks: a stack of {object, method name}; only the top one is called.
#include <exception>

#include "protocol/protocole.h"
#include "shell/runtime_error.h"

namespace brevlink {

namespace {
// A sink that fails with something other than a run-time number: reported as
// an invalid call (see docs/errors.md, "Progress").
constexpr int32_t kErrSinkFailed = kErrInvalidCall;
}  // namespace

int32_t Protocole::ProgressEnter(ObjectRef aProgressObject, std::string aProgressMethode) {
  ProgressStack.push_back({std::move(aProgressObject), std::move(aProgressMethode)});
  return 0;
}

int32_t Protocole::ProgressLeave() {
  if (ProgressStack.empty()) return SetError(kErrSubscript, "");
  ProgressStack.pop_back();
  return 0;
}

int32_t Protocole::SetProgress(Variant aValue) {
  if (ProgressStack.empty()) return 0;
  // A copy: the sink may pop or push records while it runs, and its object
  // must live until the call returns.
  const tProgress top = ProgressStack.back();
  if (!top.Object) return 0;
  int32_t failure = 0;
  try {
    Variant args[1] = {std::move(aValue)};  // on the stack: called for every chunk
    (void)top.Object->Invoke(top.Methode, CallKind::Method, args);
  } catch (const RuntimeError& e) {
    failure = e.number();
  } catch (const std::exception&) {
    failure = kErrSinkFailed;
  }
  // Reported outside the trap: a failure of the host's own SetError reaches the caller.
  return failure == 0 ? 0 : SetError(failure, "");
}

int32_t Protocole::GetProgressControl(ObjectRef& aProgressObject, std::string& aProgressMethode) {
  if (ProgressStack.empty()) return SetError(kErrSubscript, "");
  const tProgress& top = ProgressStack.back();
  aProgressObject = top.Object;
  aProgressMethode = top.Methode;
  return 0;
}

}  // namespace brevlink
