#!/usr/bin/env bash
# Installs with apt-get what tvkapi needs on Debian.
#
#   scripts/setup.sh          what the main job needs (scripts/run_example.sh):
#                             the compilers, CMake, Ninja, zlib and pkg-config
#   scripts/setup.sh --test   also what the tests need (scripts/test.sh):
#                             GoogleTest, clang for fuzzing, the mingw-w64 cross
#                             compilers (x64 and x86) and Wine (wine64 and the
#                             i386 wine32) for the Windows DLLs, srecord and
#                             binutils for the benchmarks, python3
#
# Runs as root, or through sudo. apt's lock, often held by a freshly booted
# machine's own update, is waited for.
set -euo pipefail
main=(cmake ninja-build gcc g++ zlib1g-dev pkg-config)  # pkg-config: the README's host recipe
test=(libgtest-dev libgmock-dev clang libclang-rt-14-dev srecord binutils python3
      # the Windows DLLs: cross compilers for x64 and x86, zlib and GoogleTest
      # sources for them, Wine to run the tests: wine64, and wine32 from the
      # i386 architecture for the 32-bit programs
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest wine wine64 wine32:i386)

case "${1:-}" in
  "") packages=("${main[@]}") ;;
  --test) packages=("${main[@]}" "${test[@]}") ;;
  -h|--help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "setup.sh: unknown argument '$1' (try --help)" >&2; exit 1 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
# wine32:i386 needs the i386 architecture; adding it takes effect at the
# update below.
add_i386=0
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=1
fi
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup.sh: these packages are missing: ${missing[*]}" >&2
    echo "setup.sh: installing them needs root, and sudo is not installed; as root run:" >&2
    [ "$add_i386" = 0 ] || echo "  dpkg --add-architecture i386" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
# Another apt or dpkg may hold apt's locks for a while; both steps wait for
# them up to 10 minutes. The install does so through apt's own lock time-out;
# that option does not cover the package lists' lock, for which the update
# is started again every 5 seconds while apt reports that lock as held.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
echo "setup.sh: installing ${missing[*]}"
[ "$add_i386" = 0 ] || "${sudo[@]}" dpkg --add-architecture i386
deadline=$((SECONDS + 600))
until out=$("${sudo[@]}" "${apt[@]}" update -qq 2>&1); do
  if ! grep -q 'Could not get lock' <<<"$out" || ((SECONDS >= deadline)); then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  echo "setup.sh: waiting for apt's lock: $(grep -m1 'Could not get lock' <<<"$out")"
  sleep 5
done
[ -z "$out" ] || printf '%s\n' "$out"
"${sudo[@]}" "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null
