// The type library built into the server DLL (a TYPELIB resource).
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

namespace brevlink::automation {

// The server DLL itself, set when it is loaded.
HMODULE ServerModule();
std::wstring ServerPath();

// The type information of the interface with identifier `iid` (text form,
// without braces), AddRef'd; null when the library cannot be loaded.
ITypeInfo* InterfaceTypeInfo(const std::string& iid);

// {…} from the text form.
GUID GuidOf(const std::string& text);

}  // namespace brevlink::automation
