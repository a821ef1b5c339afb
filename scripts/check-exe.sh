#!/usr/bin/env bash
# Checks that every .exe in a folder is a 32-bit PE for i386 that imports
# nothing but Windows' own DLLs, and what Windows reads from the resources
# of the two shipped programs (tests/package/check-resources.py): their
# manifests, icons and version records.
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
allowed='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|advapi32|ole32|oleaut32|msvcrt|ntdll|uxtheme|shlwapi|version|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
# The programs and the packer plugin (a DLL) alike.
shopt -s nullglob
for exe in "$1"/*.exe "$1"/*.wcx; do
  header=$(i686-w64-mingw32-objdump -f "$exe" | grep -o 'file format [a-z0-9-]*' || true)
  if [ "$header" != "file format pei-i386" ]; then
    echo "$exe: not a 32-bit PE for i386 ($header)"
    status=1
  fi
  for dll in $(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}'); do
    if ! [[ $dll =~ $allowed ]]; then
      echo "$exe imports $dll, which is not part of Windows"
      status=1
    fi
  done
done
python3 "$KVFS_ROOT/tests/package/check-resources.py" "$KVFS_ROOT" "$1/kestrav-unpacker.exe" "$1/kvfs.exe" || status=1
exit $status
