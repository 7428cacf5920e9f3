/*
 * Each member hands its arguments to one Win32 function and returns the result unchanged, so a
 * caller must test it and fetch the code with LastError before another call on the thread replaces
 * it.
 */
#include "serial/win32_comm_api.h"

namespace brevlink {

HANDLE Win32CommApi::Open(const std::wstring& path) {
  // Without FILE_FLAG_OVERLAPPED the handle is synchronous, which the null OVERLAPPED pointers in
  // Read and Write rely on.
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}
BOOL Win32CommApi::Close(HANDLE h) { return ::CloseHandle(h); }
BOOL Win32CommApi::GetState(HANDLE h, DCB* dcb) { return ::GetCommState(h, dcb); }
BOOL Win32CommApi::SetState(HANDLE h, DCB* dcb) { return ::SetCommState(h, dcb); }
BOOL Win32CommApi::SetTimeouts(HANDLE h, COMMTIMEOUTS* t) { return ::SetCommTimeouts(h, t); }
BOOL Win32CommApi::SetQueues(HANDLE h, DWORD in, DWORD out) { return ::SetupComm(h, in, out); }
BOOL Win32CommApi::ClearError(HANDLE h, DWORD* errors, COMSTAT* stat) { return ::ClearCommError(h, errors, stat); }
BOOL Win32CommApi::Purge(HANDLE h, DWORD flags) { return ::PurgeComm(h, flags); }
BOOL Win32CommApi::Escape(HANDLE h, DWORD function) { return ::EscapeCommFunction(h, function); }
// A time-out still returns TRUE, with fewer than n bytes counted in got.
BOOL Win32CommApi::Read(HANDLE h, void* buf, DWORD n, DWORD* got) { return ::ReadFile(h, buf, n, got, nullptr); }
BOOL Win32CommApi::Write(HANDLE h, const void* buf, DWORD n, DWORD* put) {
  return ::WriteFile(h, buf, n, put, nullptr);
}
DWORD Win32CommApi::LastError() { return ::GetLastError(); }

Win32CommApi& SystemCommApi() {
  static Win32CommApi api;
  return api;
}

std::string Win32ErrorText(DWORD code) {
  char buf[512] = {};
  // If the system has no English text for the code, n is 0 and only the number is reported.
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, sizeof buf, nullptr);
  std::string text(buf, n);
  // System messages end in a period and a line break; code 5 becomes "Access is denied (Windows
  // error 5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "Windows error " + std::to_string(code)
                      : text + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace brevlink
