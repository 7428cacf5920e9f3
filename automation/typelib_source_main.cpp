// Prints the type library's source (IDL) generated from the member tables;
// automation/brevlink.idl is this program's output, compiled by widl in the
// Windows build.
#include <cstdio>

#include "automation/member_table.h"

int main() {
  const std::string idl = brevlink::automation::TypeLibrarySource();
  std::fwrite(idl.data(), 1, idl.size(), stdout);
  return 0;
}
