#!/usr/bin/env bash
# Checks the exports of the Windows DLL: exactly the names of the
# module-definition file, the same names as the POSIX library's exported
# symbols, and no runtime DLL of the cross compiler among its imports.
#
#   check-exports.sh path/to/tvkapi.dll path/to/libtvkapi.so
set -euo pipefail
cd "$(dirname "$0")/.."
dll=$1 so=$2
def=src/platform/win32/tvkapi.def

listed=$(awk '/^EXPORTS/ {on = 1; next} on && NF && $1 !~ /^;/ {print $1}' "$def" | sort)
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
exported=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF; next} {on = 0}' \
             <<<"$dump" | sort)
posix=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TW]$/ {print $3}' | sort)

fail=0
if [ "$exported" != "$listed" ]; then
  echo "tvkapi.dll exports differ from $def:"; diff <(echo "$listed") <(echo "$exported") || true; fail=1
fi
if [ "$posix" != "$listed" ]; then
  echo "libtvkapi.so exports differ from $def:"; diff <(echo "$listed") <(echo "$posix") || true; fail=1
fi
if grep -iE 'DLL Name: (libgcc|libstdc\+\+|libwinpthread|zlib)' <<<"$dump"; then
  echo "tvkapi.dll needs a runtime DLL of the cross compiler"; fail=1
fi
[ "$fail" -eq 0 ] && echo "exports: $(echo $listed)"
exit "$fail"
