#!/bin/sh
# Each plug-in DLL exports exactly QVProc, at ordinal 1, and imports only system DLLs: it must
# load on a stock Windows, where no MinGW runtime DLL is present.
set -u
status=0
allowed='^(KERNEL32|USER32|GDI32|GDIPLUS|OPENGL32|GLU32|MSVCRT|ADVAPI32)\.DLL$'
for dll in "$@"; do
  name=$(basename "$dll")
  dump=$(i686-w64-mingw32-objdump -p "$dll") || { echo "FAIL $name: objdump failed"; status=1; continue; }
  exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' )
  count=$(printf '%s\n' "$exports" | grep -c .)
  if [ "$count" -ne 1 ] || ! printf '%s\n' "$exports" | grep -Eq '^\s+\[\s*0\] QVProc$'; then
    echo "FAIL $name: expected one export, QVProc; got:"; printf '%s\n' "$exports"; status=1
  fi
  base=$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base\s*//p' | head -n 1)
  if [ "$base" != "1" ]; then echo "FAIL $name: expected ordinal base 1, got '$base'"; status=1; fi
  for import in $(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p'); do
    upper=$(printf '%s' "$import" | tr a-z A-Z)
    if ! printf '%s\n' "$upper" | grep -Eq "$allowed"; then
      echo "FAIL $name imports $import, which is not a system DLL"; status=1
    fi
  done
  [ $status -eq 0 ] && echo "ok $name: exports QVProc @1; imports $(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
done
exit $status
