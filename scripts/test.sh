#!/usr/bin/env bash
# Builds tvkapi and runs the whole test suite: a plain build, its
# installation with host programs built from the installed files, the same
# build with clang (whose -Wthread-safety checks the lock rules), the Windows
# DLL cross-built with mingw-w64 for x64 and x86 and tested under Wine
# (installed and used the same way), the suite once more
# under AddressSanitizer + UndefinedBehaviorSanitizer, the link tests under
# ThreadSanitizer, the fuzz targets (clang, ASan + UBSan) over their seeds
# and regressions and then for TVKAPI_FUZZ_SECONDS (30) each. Each build is
# configured by a preset of CMakePresets.json, in a folder under
# TVKAPI_BUILD_DIR (build/ci).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
out=${TVKAPI_BUILD_DIR:-build/ci}

build() {  # build DIR PRESET [cmake args...]
  local dir=$1 preset=$2; shift 2
  cmake --preset "$preset" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build and test"
build "$out/release" release
ctest --test-dir "$out/release" -j "$jobs" --output-on-failure --timeout 300

echo "== install: hosts built from the installed files (pkg-config, find_package)"
bash scripts/install_test.sh "$out/release"

echo "== clang build and test (-Wthread-safety)"
build "$out/clang" clang
ctest --test-dir "$out/clang" -j "$jobs" --output-on-failure --timeout 300

# The Windows DLL, cross-built with mingw-w64 for x64 and for x86 from the
# same sources; each width's whole suite and install test run under Wine.
# One Wine serves both: Debian's wine64 runs 64-bit programs and, with the
# wine32 package, 32-bit ones, in a prefix made by its wineboot (a WoW64
# prefix; a 32-bit process there sees a 64-bit system). Each width has its
# own prefix in its build folder (WINEARCH unset), so that the two legs
# share no drive, registry or server.
windows_leg() {  # windows_leg WIDTH TOOLCHAIN (the preset is winWIDTH)
  local width=$1 toolchain=$PWD/cmake/$2
  local win="$out/win$width"
  echo "== Windows DLL ($width-bit) under Wine"
  if [ ! -f "$win/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then  # GoogleTest for the cross compiler
    cmake -S /usr/src/googletest -B "$win/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/$win/gtest" >/dev/null
    cmake --build "$win/googletest" -j "$jobs" >/dev/null
    cmake --install "$win/googletest" >/dev/null
  fi
  # A private prefix in the build folder. The server starts first, detached
  # from our output: a server started by a test would hold ctest's pipes open.
  # Wine takes the Windows locale and the Unix file-name encoding from the
  # locale: C.UTF-8 gives ANSI code page 1252 (which the tests expect) and
  # UTF-8 names on disk.
  export WINEPREFIX="$PWD/$win/wineprefix" WINEDEBUG=-all,err+module LC_ALL=C.UTF-8
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 || true  # one may be running already
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  wineboot -i >/dev/null 2>&1
  # GoogleTest and the prefix go with the build folder, wherever that is.
  build "$win/tvk" "win$width" -DGTest_DIR="$PWD/$win/gtest/lib/cmake/GTest" -DTVKAPI_WINEPREFIX="$WINEPREFIX"
  ctest --test-dir "$win/tvk" -j "$jobs" --output-on-failure --timeout 300
  echo "== install of the Windows build ($width-bit): hosts built from the installed files, run under Wine"
  bash scripts/install_test.sh --wine "$win/tvk"
  wineserver -k >/dev/null 2>&1 || true
  trap - EXIT
  unset LC_ALL WINEPREFIX
}
windows_leg 64 mingw-w64-x86_64.cmake
windows_leg 32 mingw-w64-i686.cmake
echo "== exports of both DLLs"
bash scripts/check-exports.sh "$out/release/libtvkapi.so" "$out/win64/tvk/bin/tvkapi.dll" "$out/win32/tvk/bin/tvkapi.dll"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build "$out/asan" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$out/asan" -j "$jobs" --output-on-failure --timeout 300

echo "== ThreadSanitizer (link tests)"
build "$out/tsan" tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$out/tsan" -j "$jobs" -L link --output-on-failure --timeout 300

echo "== fuzz targets (libFuzzer, ASan + UBSan)"
cmake --preset fuzz -B "$out/fuzz" >/dev/null
cmake --build "$out/fuzz" -j "$jobs" --target fuzz_targets
bash scripts/fuzz.sh "$out/fuzz"
