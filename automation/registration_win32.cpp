/*
 * Writes and removes the registry entries through which COM hosts create the factory control and
 * find the type library and its interfaces. RegisterServer first gathers the entries in one list,
 * from fixed keys and from AllTables, then writes them in order, and at the first failure calls
 * UnregisterServer. That function deletes whole key trees, so a new root key written by the one
 * must also be listed in the other.
 */
#include "automation/registration_win32.h"

#include <string>
#include <vector>

#include "automation/class_tables.h"
#include "automation/member_table.h"
#include "automation/type_library_win32.h"
#include "automation/variant_conversion_win32.h"

namespace brevlink::automation {

namespace {

// The proxy of dispatch-only interfaces (PSDispatch).
constexpr const wchar_t* kDispatchProxy = L"{00020420-0000-0000-C000-000000000046}";

std::wstring Braced(const std::string& id) { return L"{" + Wide(id) + L"}"; }

// The size counts the terminating null, which REG_SZ data should include. A null name sets the
// key's default value, and RegSetKeyValueW creates the key if it is absent.
LSTATUS SetValue(HKEY classes, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  return RegSetKeyValueW(classes, key.c_str(), name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring Version() { return std::to_wstring(kLibraryMajor) + L"." + std::to_wstring(kLibraryMinor); }

std::wstring Directory(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

HRESULT RegisterServer(HKEY classes) {
  const std::wstring path = ServerPath();
  const std::wstring clsid = Braced(kDummyClassId);
  const std::wstring lib = Braced(kLibraryId);
  const std::wstring prog = Wide(kProgId), versioned = Wide(kVersionedProgId);
  const std::wstring description = L"Brevlink factory control";
  const std::wstring clsid_key = L"CLSID\\" + clsid;
  // The win64 entry below this key holds the same path as InprocServer32, so the type library is
  // looked for in the server's own file.
  const std::wstring lib_key = L"TypeLib\\" + lib + L"\\" + Version();
  struct Entry {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  };
  std::vector<Entry> entries = {
      {prog, nullptr, description},
      {prog + L"\\CLSID", nullptr, clsid},
      {prog + L"\\CurVer", nullptr, versioned},
      {versioned, nullptr, description},
      {versioned + L"\\CLSID", nullptr, clsid},
      {clsid_key, nullptr, description},
      {clsid_key + L"\\InprocServer32", nullptr, path},
      {clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {clsid_key + L"\\ProgID", nullptr, versioned},
      {clsid_key + L"\\VersionIndependentProgID", nullptr, prog},
      {clsid_key + L"\\TypeLib", nullptr, lib},
      {clsid_key + L"\\Version", nullptr, Version()},
      {lib_key, nullptr, Wide(kLibraryName)},
      {lib_key + L"\\0\\win64", nullptr, path},
      {lib_key + L"\\FLAGS", nullptr, L"0"},
      {lib_key + L"\\HELPDIR", nullptr, Directory(path)},
  };
  for (const MemberTable* t : AllTables()) {
    const std::wstring key = L"Interface\\" + Braced(t->InterfaceId());
    // The underscore matches the dispinterface names that AppendInterface writes to the IDL.
    entries.push_back({key, nullptr, L"_" + Wide(t->ClassName())});
    entries.push_back({key + L"\\ProxyStubClsid32", nullptr, kDispatchProxy});
    entries.push_back({key + L"\\TypeLib", nullptr, lib});
    entries.push_back({key + L"\\TypeLib", L"Version", Version()});
  }
  for (const Entry& e : entries) {
    const LSTATUS rc = SetValue(classes, e.key, e.name, e.value);
    if (rc != ERROR_SUCCESS) {
      // Removes what was written so far, and entries of an earlier registration too, since whole
      // trees go. Its result is dropped so that the caller gets the error that stopped the
      // writing.
      UnregisterServer(classes);
      return HRESULT_FROM_WIN32(rc);
    }
  }
  return S_OK;
}

HRESULT UnregisterServer(HKEY classes) {
  // The TypeLib path has no version part, so all versions registered under this identifier are
  // removed.
  std::vector<std::wstring> trees = {Wide(kProgId), Wide(kVersionedProgId), L"CLSID\\" + Braced(kDummyClassId),
                                     L"TypeLib\\" + Braced(kLibraryId)};
  for (const MemberTable* t : AllTables()) trees.push_back(L"Interface\\" + Braced(t->InterfaceId()));
  HRESULT result = S_OK;
  for (const std::wstring& k : trees) {
    const LSTATUS rc = RegDeleteTreeW(classes, k.c_str());
    // A tree that is already absent counts as removed, so a repeated call succeeds. Other failures
    // do not stop the loop, and the last one is returned.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) result = HRESULT_FROM_WIN32(rc);
  }
  return result;
}

}  // namespace brevlink::automation
