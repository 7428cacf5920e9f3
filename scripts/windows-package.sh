#!/bin/sh
# make windows-package: the Windows build as a zip a Windows user unpacks and
# runs: bin/ (brevlink.exe, which needs nothing beside it; libbrevlink.dll and
# the compiler's run-time DLLs it needs), lib/ (the static library, the DLL's
# import library, the CMake package), include/brevlink/ and share/doc/brevlink/.
# Usage: scripts/windows-package.sh WINDOWS_BUILD
set -eu
BUILD=$(realpath "${1:-build-windows}")
CXX=x86_64-w64-mingw32-g++-posix
OBJDUMP=x86_64-w64-mingw32-objdump
VERSION=$(sed -n 's/^project(Brevlink VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
NAME=brevlink-$VERSION-windows-x64
STAGE="$BUILD/package/$NAME"

rm -rf "$BUILD/package"
cmake --install "$BUILD" --prefix "$STAGE" --strip >/dev/null

# The DLLs the programs and the library import that Windows itself does not
# have: the compiler's, found where the compiler keeps them.
system_dll() {
  case $(echo "$1" | tr 'A-Z' 'a-z') in
    kernel32.dll | advapi32.dll | ws2_32.dll | msvcrt.dll | shell32.dll | user32.dll | ntdll.dll) return 0 ;;
    ole32.dll | oleaut32.dll) return 0 ;;
    api-ms-win-*) return 0 ;;
  esac
  return 1
}
changed=1
while [ $changed -eq 1 ]; do
  changed=0
  for f in "$STAGE"/bin/*.exe "$STAGE"/bin/*.dll; do
    for dll in $($OBJDUMP -p "$f" | sed -n 's/^\tDLL Name: //p'); do
      system_dll "$dll" && continue
      [ -f "$STAGE/bin/$dll" ] && continue
      found=$($CXX -print-file-name="$dll")
      [ "$found" = "$dll" ] && { echo "windows-package: $dll (needed by $(basename "$f")) not found" >&2; exit 1; }
      cp "$found" "$STAGE/bin/"
      changed=1
    done
  done
done

python3 - "$BUILD/package" "$NAME" <<'PY'
import os, sys, zipfile
root, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(os.path.join(root, name + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in sorted(os.walk(os.path.join(root, name))):
        for f in sorted(files):
            path = os.path.join(folder, f)
            z.write(path, os.path.relpath(path, root))
PY
echo "$BUILD/package/$NAME.zip"
(cd "$STAGE" && find bin lib -maxdepth 1 -type f | sort | sed 's/^/  /')
