#!/usr/bin/env bash
# The tree as another project's subproject and with BUILD_SHARED_LIBS=OFF:
#   cmake_test.sh WORK_DIR
# - under add_subdirectory it leaves BUILD_TESTING out of the parent's cache
#   and builds the library shared although the parent's BUILD_SHARED_LIBS
#   is OFF (saying so), and a host of the parent links it;
# - as the top project, -DBUILD_SHARED_LIBS=OFF stops the configure with a
#   message that the library is shared only.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
fail() { echo "cmake test FAILED: $*" >&2; exit 1; }

cmake -S "$source/tests/cmake/subproject" -B "$work/parent" -G Ninja -DTVKAPI_SOURCE_DIR="$source" \
      >"$work/parent.log" 2>&1 || { cat "$work/parent.log"; fail "the parent project does not configure"; }
if grep -q '^BUILD_TESTING:' "$work/parent/CMakeCache.txt"; then fail "BUILD_TESTING is in the parent's cache"; fi
grep -q 'tvkapi: built as a shared library although BUILD_SHARED_LIBS is OFF' "$work/parent.log" ||
  fail "no word that the library stays shared"
cmake --build "$work/parent" --target host --parallel 2 >"$work/parent-build.log" 2>&1 || { cat "$work/parent-build.log"; fail "host build"; }
[ -n "$(find "$work/parent/tvkapi" -name 'libtvkapi.so*' -o -name 'tvkapi.dll')" ] || fail "no shared library built"
"$work/parent/host" || fail "the host of the parent project"

if cmake -S "$source" -B "$work/static" -G Ninja -DBUILD_SHARED_LIBS=OFF -DTVKAPI_BUILD_TESTS=OFF \
         -DTVKAPI_BUILD_TOOLS=OFF >"$work/static.log" 2>&1; then
  fail "-DBUILD_SHARED_LIBS=OFF configured"
fi
grep -q 'tvkapi is a shared library only' "$work/static.log" || { cat "$work/static.log"; fail "no message"; }
echo "cmake test passed"
