/*
 * Keeps the DLL's module handle and works out from it the DLL's path, from which each thread loads
 * the type library when it first asks for an interface.
 */
#include "automation/type_library_win32.h"

#include "automation/variant_conversion_win32.h"

namespace brevlink::automation {

namespace {
HMODULE g_module = nullptr;
}  // namespace

void SetServerModule(HMODULE m) { g_module = m; }
HMODULE ServerModule() { return g_module; }

std::wstring ServerPath() {
  std::wstring path(MAX_PATH, L'\0');
  // A result as large as the buffer means the path was cut, so the buffer doubles, from 260 to 520
  // characters, and the call repeats.
  for (;;) {
    const DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

GUID GuidOf(const std::string& text) {
  GUID g{};
  std::wstring w = L"{" + Wide(text) + L"}";
  CLSIDFromString(w.data(), &g);
  return g;
}

ITypeInfo* InterfaceTypeInfo(const std::string& iid) {
  // Loaded once per thread and kept: each apartment asks its own copy.
  thread_local ITypeLib* lib = nullptr;
  // Remembers a failed load too, so later calls on this thread return null at once.
  thread_local bool tried = false;
  if (!tried) {
    tried = true;
    if (FAILED(LoadTypeLibEx(ServerPath().c_str(), REGKIND_NONE, &lib))) lib = nullptr;
  }
  if (!lib) return nullptr;
  ITypeInfo* info = nullptr;
  if (FAILED(lib->GetTypeInfoOfGuid(GuidOf(iid), &info))) return nullptr;
  return info;
}

}  // namespace brevlink::automation
