// The four helper objects, one set per thread, created by start-up under their
// registered names and shared by every object of the component on the thread.
// They are objects of the automation layer (a test can register a double under
// a name), and the component calls them through these typed interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/dispatch.h"

namespace brevlink {

inline constexpr const char* kStringHelperName = "ZRPString.CZRPString";
inline constexpr const char* kTimeHelperName = "ZRPTime.CZRPTime";
inline constexpr const char* kStandardToolsName = "Morvix.Standard";
inline constexpr const char* kFileToolsName = "Morvix.FileTools";
inline constexpr const char* kToolsFactoryName = "Morvix.Dummy";

// ZRPString.CZRPString
class StringHelper : public Dispatch {
 public:
  // `length` bytes of `tb` from `start` on; a slice outside the array fails with 9.
  virtual TB MidTB(const TB& tb, int32_t start, int32_t length);
  // `a` followed by `b`; an unallocated operand fails with 9.
  virtual TB CatTB(const TB& a, const TB& b);
  // One byte per character, in order.
  virtual TB Str2TB(const std::string& s);
};

// ZRPTime.CZRPTime: one stopwatch per thread.
class TimeHelper : public Dispatch {
 public:
  virtual void ResetTime();
  // True once at least `limit_ms` has passed since the last ResetTime.
  virtual bool CompareTime(int64_t limit_ms);

 private:
  int64_t start_ms_ = 0;
};

// A time stamp of the standard tools: milliseconds on the thread's monotonic clock.
using TimeStamp = int64_t;

// Morvix.Standard
class StandardTools : public Dispatch {
 public:
  virtual TimeStamp GetTime();
  // Milliseconds elapsed since `stamp`.
  virtual int64_t GetTimeDiff(const TimeStamp& stamp);
  // The number formed from the two bytes, the high byte first.
  virtual int32_t BytesToLong(const uint8_t& high, const uint8_t& low);
  // The value's text without leading and trailing spaces.
  virtual std::string ClearStartEndSpaces(const Variant& value);
};

// Morvix.FileTools: created at start-up; the component calls none of it.
class FileTools : public Dispatch {};

// The thread's helpers. Each fails with 91 when start-up left it unset.
StringHelper& ZrpString();
TimeHelper& ZrpTime();
StandardTools& MorvixStandard();
std::shared_ptr<FileTools> MorvixFileTools();

// Registers the component's own helper implementations and its factory
// control under their names (done once per process, before any start-up).
void RegisterBuiltInObjects();

}  // namespace brevlink
