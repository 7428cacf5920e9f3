// The registry entries of the server: the factory control's class and its
// two ProgIDs, the type library and its interfaces. Written under
// HKEY_LOCAL_MACHINE\Software\Classes (machine-wide, as regsvr32 does) or
// HKEY_CURRENT_USER\Software\Classes (for one user); removed completely.
#pragma once

#include <windows.h>

namespace brevlink::automation {

// `classes` is the open Software\Classes key of the chosen hive.
HRESULT RegisterServer(HKEY classes);
HRESULT UnregisterServer(HKEY classes);

}  // namespace brevlink::automation
