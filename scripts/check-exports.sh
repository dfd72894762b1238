#!/usr/bin/env bash
# Checks the exports of the Windows DLLs: exactly the names of the
# module-definition file, undecorated, the same names as the POSIX library's
# exported symbols, and no runtime DLL of the cross compiler among their
# imports. A 32-bit DLL's import library, beside it as libtvkapi.dll.a,
# (or in ../ or ../lib/) must give the names as __cdecl (_Oem_Init, not _Oem_Init@12), the
# convention the header declares.
#
#   check-exports.sh path/to/libtvkapi.so path/to/tvkapi.dll...
set -euo pipefail
cd "$(dirname "$0")/.."
so=$1; shift
def=src/platform/win32/tvkapi.def

listed=$(awk '/^EXPORTS/ {on = 1; next} on && NF && $1 !~ /^;/ {print $1}' "$def" | sort)
posix=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TW]$/ {print $3}' | sort)

fail=0
if [ "$posix" != "$listed" ]; then
  echo "libtvkapi.so exports differ from $def:"; diff <(echo "$listed") <(echo "$posix") || true; fail=1
fi
for dll in "$@"; do
  # objdump of either width reads both formats.
  dump=$(x86_64-w64-mingw32-objdump -p "$dll")
  format=$(x86_64-w64-mingw32-objdump -f "$dll" | sed -n 's/.*file format //p')
  exported=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF; next} {on = 0}' \
               <<<"$dump" | sort)
  if [ "$exported" != "$listed" ]; then
    echo "$dll ($format) exports differ from $def:"; diff <(echo "$listed") <(echo "$exported") || true; fail=1
  fi
  if grep -iE 'DLL Name: (libgcc|libstdc\+\+|libwinpthread|zlib)' <<<"$dump"; then
    echo "$dll needs a runtime DLL of the cross compiler"; fail=1
  fi
  implib=""  # a build's, or an installation's
  for f in "$(dirname "$dll")"/{,../,../lib/}libtvkapi.dll.a; do [ -f "$f" ] && implib=$f && break; done
  if [ "$format" = pei-i386 ]; then
    if [ -z "$implib" ]; then
      echo "$dll: no import library libtvkapi.dll.a beside it"; fail=1
    else
      # __imp__Oem_Init for __cdecl, __imp__Oem_Init@12 for __stdcall.
      imported=$(x86_64-w64-mingw32-nm "$implib" 2>/dev/null | awk '$3 ~ /^__imp__/ {sub(/^__imp__/, "", $3); print $3}' | sort -u)
      if [ "$imported" != "$listed" ]; then
        echo "$implib does not give the names as __cdecl:"; diff <(echo "$listed") <(echo "$imported") || true; fail=1
      fi
    fi
  fi
  [ "$fail" -eq 0 ] && echo "$dll ($format) exports: $(echo $listed)"
done
exit "$fail"
