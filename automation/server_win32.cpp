// The in-process server's entry points: the class factory of the factory
// control, self-registration (machine-wide, or for the current user through
// DllInstall with "user"), and unloading once nothing is held.
#include <windows.h>

#include <olectl.h>

#include <atomic>
#include <cwctype>
#include <exception>
#include <string>

#include "automation/class_tables.h"
#include "automation/object_bridge_win32.h"
#include "automation/registration_win32.h"
#include "automation/type_library_win32.h"
#include "component/dummy.h"
#include "shell/platform.h"
#include "shell/runtime_error.h"

namespace brevlink::automation {

void SetServerModule(HMODULE m);  // type_library_win32.cpp

namespace {

std::atomic<long> g_locks{0};

// The host's pending events, as a wait for an answer lets them run: the
// thread's window messages (a form stays responsive; the apartment's own
// calls get through).
void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class DummyFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object: counting it would keep the DLL loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      // Creating the factory control runs this thread's start-up.
      if (!brevlink::HasEventPump()) brevlink::SetEventPump(PumpMessages);
      IDispatch* d = DispatchForObject(std::make_shared<Dummy>());
      const HRESULT hr = d->QueryInterface(iid, out);
      d->Release();
      return hr;
    } catch (const RuntimeError&) {
      return CO_E_INITIALIZATIONFAILED;
    } catch (const std::exception&) {
      return E_UNEXPECTED;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

DummyFactory g_factory;

// Software\Classes of the machine or of the user, opened for writing.
HRESULT WithClasses(HKEY hive, HRESULT (*action)(HKEY)) {
  HKEY classes = nullptr;
  const LSTATUS rc =
      RegCreateKeyExW(hive, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  HRESULT hr;
  try {
    hr = action(classes);
  } catch (const std::exception&) {
    hr = SELFREG_E_CLASS;
  }
  RegCloseKey(classes);
  return hr;
}

}  // namespace

}  // namespace brevlink::automation

using namespace brevlink::automation;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetServerModule(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, GuidOf(kDummyClassId))) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() { return LiveObjects() == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return WithClasses(HKEY_LOCAL_MACHINE, RegisterServer); }

STDAPI DllUnregisterServer() { return WithClasses(HKEY_LOCAL_MACHINE, UnregisterServer); }

// regsvr32 /n /i:user registers for the current user only (no administrator
// rights needed); any other command line, machine-wide.
STDAPI DllInstall(BOOL install, LPCWSTR command_line) {
  std::wstring scope = command_line ? command_line : L"";
  for (wchar_t& c : scope) c = static_cast<wchar_t>(std::towlower(c));
  const HKEY hive = scope == L"user" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  return WithClasses(hive, install ? RegisterServer : UnregisterServer);
}

}  // extern "C"
