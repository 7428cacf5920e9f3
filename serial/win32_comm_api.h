// The Win32 calls the Windows serial control makes, behind one interface, so
// that a test can stand in for what Wine does not show (a second open of a
// port refused, DTR failing). The control uses SystemCommApi() unless given
// another.
#pragma once

#include <windows.h>

#include <string>

namespace brevlink {

class Win32CommApi {
 public:
  virtual ~Win32CommApi() = default;
  // CreateFileW for reading and writing, shared with nobody; INVALID_HANDLE_VALUE on failure.
  virtual HANDLE Open(const std::wstring& path);
  virtual BOOL Close(HANDLE h);
  virtual BOOL GetState(HANDLE h, DCB* dcb);
  virtual BOOL SetState(HANDLE h, DCB* dcb);
  virtual BOOL SetTimeouts(HANDLE h, COMMTIMEOUTS* t);
  virtual BOOL SetQueues(HANDLE h, DWORD in, DWORD out);
  virtual BOOL ClearError(HANDLE h, DWORD* errors, COMSTAT* stat);
  virtual BOOL Purge(HANDLE h, DWORD flags);
  virtual BOOL Escape(HANDLE h, DWORD function);
  virtual BOOL Read(HANDLE h, void* buf, DWORD n, DWORD* got);
  virtual BOOL Write(HANDLE h, const void* buf, DWORD n, DWORD* put);
  virtual DWORD LastError();
};

// The calls themselves.
Win32CommApi& SystemCommApi();

// A message for a Windows error code, without its closing period.
std::string Win32ErrorText(DWORD code);

}  // namespace brevlink
