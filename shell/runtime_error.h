// Run-time failures: every unexpected failure inside an operation carries a
// run-time number to the operation's failure trap, which reports it through
// SetError. One exception type is enough; trapped operations never let it out.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace brevlink {

enum RunTimeNumber : int32_t {
  kErrInvalidCall = 5,
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrSubscript = 9,  // array without bounds, or index out of range
  kErrTypeMismatch = 13,
  kErrObjectNotSet = 91,
  kErrNoSuchMember = 438,
  kErrArgumentNotOptional = 449,  // an automation caller left out an argument that has no default
};

class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(int32_t number, std::string what = {})
      : number_(number), what_(what.empty() ? "run-time error " + std::to_string(number) : std::move(what)) {}
  int32_t number() const noexcept { return number_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int32_t number_;
  std::string what_;
};

[[noreturn]] inline void Raise(int32_t number, std::string what = {}) { throw RuntimeError(number, std::move(what)); }

}  // namespace brevlink

namespace brevlink {
inline constexpr int32_t kErrDivisionByZero = 11;
// Serial layer (8000-8063); see docs/errors.md.
inline constexpr int32_t kErrSerialInvalidPort = 8002;
inline constexpr int32_t kErrSerialPortOpen = 8005;
inline constexpr int32_t kErrOutputStalled = 8012;
}  // namespace brevlink

namespace brevlink {
// Settings store failures, in the serial layer's block.
inline constexpr int32_t kErrSettingsUnreadable = 8060;
inline constexpr int32_t kErrSettingsUnwritable = 8061;
}  // namespace brevlink
