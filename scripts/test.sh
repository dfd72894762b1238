#!/usr/bin/env bash
# Builds tvkapi and runs the whole test suite: a plain build, the suite once
# more under AddressSanitizer + UndefinedBehaviorSanitizer, the link tests
# under ThreadSanitizer, and the importers' fuzz targets (clang, ASan +
# UBSan) over their corpora and for TVKAPI_FUZZ_SECONDS (30) each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
out=${TVKAPI_BUILD_DIR:-build/ci}

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTVKAPI_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build and test"
build "$out/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$out/release" -j "$jobs" --output-on-failure --timeout 300

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DTVKAPI_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$out/asan" -j "$jobs" --output-on-failure --timeout 300

echo "== ThreadSanitizer (link tests)"
build "$out/tsan" -DCMAKE_BUILD_TYPE=Debug -DTVKAPI_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$out/tsan" -j "$jobs" -L link --output-on-failure --timeout 300

echo "== fuzz targets (libFuzzer, ASan + UBSan)"
cmake -S . -B "$out/fuzz" -G Ninja -DTVKAPI_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTVKAPI_BUILD_TESTS=OFF -DTVKAPI_FUZZ=ON \
  -DTVKAPI_SANITIZE=address,undefined >/dev/null
cmake --build "$out/fuzz" -j "$jobs" --target fuzz_binary fuzz_hex fuzz_srec fuzz_pof
bash scripts/fuzz.sh "$out/fuzz" "${TVKAPI_FUZZ_SECONDS:-30}"
