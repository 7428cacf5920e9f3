/*
 * Implements the byte-array, time and text helpers, their registration under names, and the
 * accessors the rest of the program reaches them through. The accessors read this thread's globals
 * and create nothing themselves, so they fail with kErrObjectNotSet while the helper's slot is
 * empty.
 */
#include "shell/helpers.h"

#include "shell/globals.h"
#include "shell/object_registry.h"
#include "shell/platform.h"

namespace brevlink {

TB StringHelper::MidTB(const TB& tb, int32_t start, int32_t length) {
  const int64_t n = tb.Count();
  // Adding in 64 bits keeps a large start and length from wrapping past the check. Of 5 bytes,
  // start 3 with length 2 passes and length 3 fails; start 5 with length 0 gives an allocated,
  // empty array.
  if (start < 0 || length < 0 || int64_t{start} + length > n) Raise(kErrSubscript);
  return TB(tb.data() + start, static_cast<size_t>(length));
}

TB StringHelper::CatTB(const TB& a, const TB& b) {
  // An unallocated array has size() 0 and would otherwise be joined as if it were merely empty.
  if (!a.allocated() || !b.allocated()) Raise(kErrSubscript);
  TB r;
  r.bytes().reserve(a.size() + b.size());
  r.Append(a);
  r.Append(b);
  return r;
}

TB StringHelper::Str2TB(const std::string& s) { return TB::FromText(s); }

void TimeHelper::ResetTime() { start_ms_ = CurrentPlatform().NowMs(); }
// True from the limit itself on: reset at 1000 with a limit of 250, it turns true at 1250.
bool TimeHelper::CompareTime(int64_t limit_ms) { return CurrentPlatform().NowMs() - start_ms_ >= limit_ms; }

TimeStamp StandardTools::GetTime() { return CurrentPlatform().NowMs(); }
int64_t StandardTools::GetTimeDiff(const TimeStamp& stamp) { return CurrentPlatform().NowMs() - stamp; }
// High 0x12 and low 0x34 give 18 * 256 + 52 = 4660.
int32_t StandardTools::BytesToLong(const uint8_t& high, const uint8_t& low) { return int32_t{high} * 256 + low; }

std::string StandardTools::ClearStartEndSpaces(const Variant& value) {
  std::string s = value.ToString();
  const auto b = s.find_first_not_of(' ');
  // Empty or all-space text stops here, before npos could enter the length below. Only spaces are
  // trimmed; tabs stay.
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

StringHelper& ZrpString() {
  // The local pointer ends with the call, so the returned reference relies on the globals keeping
  // the helper.
  auto p = ThreadGlobals().string_helper;
  if (!p) Raise(kErrObjectNotSet);
  return *p;
}
TimeHelper& ZrpTime() {
  auto p = ThreadGlobals().time_helper;
  if (!p) Raise(kErrObjectNotSet);
  return *p;
}
StandardTools& MorvixStandard() {
  auto p = ThreadGlobals().standard_tools;
  if (!p) Raise(kErrObjectNotSet);
  return *p;
}
std::shared_ptr<FileTools> MorvixFileTools() {
  auto p = ThreadGlobals().file_tools;
  if (!p) Raise(kErrObjectNotSet);
  // Hands out shared ownership, unlike the accessors above, so the caller's copy keeps the object
  // alive.
  return p;
}

namespace {
// The tools library's own factory control, which works like Dummy.
class ToolsFactory : public Dispatch {
 public:
  Variant Invoke(std::string_view name, CallKind kind, Args args) override {
    if (name != "CreateInterface" || kind != CallKind::Method || args.size() != 1) Raise(kErrNoSuchMember);
    const std::string type = args[0].ToString();
    if (type == "Standard") return Variant(ObjectRef(std::make_shared<StandardTools>()));
    if (type == "FileTools") return Variant(ObjectRef(std::make_shared<FileTools>()));
    // An unknown type gives a null reference instead of a failure, so the caller has to test the
    // result.
    return Variant(ObjectRef());
  }
};
}  // namespace

void RegisterHelperObjects() {
  ObjectRegistry::Register(kStringHelperName, [] { return ObjectRef(std::make_shared<StringHelper>()); });
  ObjectRegistry::Register(kTimeHelperName, [] { return ObjectRef(std::make_shared<TimeHelper>()); });
  ObjectRegistry::Register(kToolsFactoryName, [] { return ObjectRef(std::make_shared<ToolsFactory>()); });
}

}  // namespace brevlink
