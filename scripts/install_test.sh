#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what landed there (the
# pkg-config file names its prefix as an absolute path: for a /usr install
# it gives no -I or -L at all), and builds the installed example host (share/doc/tvkapi/examples/run_job.c)
# from the installed files alone: once with pkg-config, once with
# find_package(tvkapi). Each host then runs a whole job against the
# installed tvksim, with a project made by the installed tvkprj.
#
#   install_test.sh BUILD_DIR          a POSIX build
#   install_test.sh --wine BUILD_DIR   a mingw-w64 build; the hosts are
#                                      cross-built and run under Wine (in
#                                      the WINEPREFIX of the environment)
#
# With TVKAPI_INSTALL_TEST_KEEP=1 the work folder stays and is named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
wine=0
if [ "${1:-}" = --wine ]; then wine=1; shift; fi
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tvkinstall-XXXXXX")
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  if [ "${TVKAPI_INSTALL_TEST_KEEP:-0}" = 1 ]; then echo "install test: work folder $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "install test FAILED: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
version=$(cache CMAKE_PROJECT_VERSION)
[ -n "$libdir" ] && [ -n "$version" ] || fail "no install directories in $build/CMakeCache.txt"

echo "-- installed files"
if [ "$wine" = 1 ]; then
  files=(bin/tvkapi.dll "$libdir/libtvkapi.dll.a" bin/tvksim.exe bin/tvkprj.exe bin/tvkdevlib.exe)
else
  files=("$libdir/libtvkapi.so.$version" bin/tvksim bin/tvkprj bin/tvkdevlib)
fi
files+=(include/tvkapi.h share/doc/tvkapi/README.md share/doc/tvkapi/commands.md share/doc/tvkapi/logs.md
        share/doc/tvkapi/design.md
        share/doc/tvkapi/examples/run_job.c share/doc/tvkapi/examples/run_job.py "$libdir/cmake/tvkapi/tvkapiConfig.cmake"
        "$libdir/cmake/tvkapi/tvkapiConfigVersion.cmake" "$libdir/cmake/tvkapi/tvkapiTargets.cmake"
        "$libdir/pkgconfig/tvkapi.pc")
for f in "${files[@]}"; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
if [ "$wine" = 0 ]; then
  soname=$(objdump -p "$prefix/$libdir/libtvkapi.so.$version" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "libtvkapi.so.${version%%.*}" ] || fail "SONAME is '$soname'"
  [ "$(readlink "$prefix/$libdir/$soname")" = "libtvkapi.so.$version" ] || fail "no link $soname"
  [ "$(readlink "$prefix/$libdir/libtvkapi.so")" = "$soname" ] || fail "no link libtvkapi.so"
fi
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./|  |' | sort)

example=$prefix/share/doc/tvkapi/examples/run_job.c
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion tvkapi)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion tvkapi)"
flags() { "$@" | sed 's/ *$//'; }  # pkg-config's flags without the trailing blank
[ "$(flags pkg-config --cflags tvkapi)" = "-I$prefix/include" ] || fail "pkg-config --cflags gives '$(pkg-config --cflags tvkapi)'"
[ "$(flags pkg-config --libs tvkapi)" = "-L$prefix/$libdir -ltvkapi" ] || fail "pkg-config --libs gives '$(pkg-config --libs tvkapi)'"

echo "-- a /usr install staged with DESTDIR: pkg-config adds no system folders"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install-usr.log"
pc_usr=(env PKG_CONFIG_PATH="$stage/usr/$libdir/pkgconfig" pkg-config)
[ -z "$(flags "${pc_usr[@]}" --cflags tvkapi)" ] || fail "/usr: --cflags gives '$("${pc_usr[@]}" --cflags tvkapi)'"
[ "$(flags "${pc_usr[@]}" --libs tvkapi)" = "-ltvkapi" ] || fail "/usr: --libs gives '$("${pc_usr[@]}" --libs tvkapi)'"
[ "$(flags "${pc_usr[@]}" --define-prefix --cflags tvkapi)" = "-I$stage/usr/include" ] ||
  fail "/usr: --define-prefix --cflags gives '$("${pc_usr[@]}" --define-prefix --cflags tvkapi)'"
pc_sysroot=(env PKG_CONFIG_SYSROOT_DIR="$stage" "${pc_usr[@]}")
[ "$(flags "${pc_sysroot[@]}" --cflags --libs tvkapi)" = "-I$stage/usr/include -L$stage/usr/$libdir -ltvkapi" ] ||
  fail "/usr: PKG_CONFIG_SYSROOT_DIR gives '$("${pc_sysroot[@]}" --cflags --libs tvkapi)'"

echo "-- the staged install removed with its manifest, the stage put in front as the README says"
# The manifest names the files without DESTDIR.
sed "s|^|$stage|" "$build/install_manifest.txt" | xargs -d '\n' rm -f
left=$(find "$stage" ! -type d)
[ -z "$left" ] || fail "removal of the staged install left: $left"

echo "-- an install removed with its install_manifest.txt, as the README says"
cmake --install "$build" --prefix "$work/removed" >"$work/install-removed.log"
xargs -d '\n' rm -f <"$build/install_manifest.txt"
left=$(find "$work/removed" ! -type d)
[ -z "$left" ] || fail "removal with install_manifest.txt left: $left"
cflags=(-Wall -Wextra -Werror)
if [ "$wine" = 1 ]; then
  # The build's own width: its toolchain file names the compiler.
  toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
  case "$toolchain" in
    *i686*)
      cc=(i686-w64-mingw32-gcc-posix)
      # A 32-bit host built with __stdcall as its default convention: the
      # header's TVKAPI_CALL alone makes its calls __cdecl, as the DLL's
      # exports are (else it would not even link: _Oem_Init@12).
      cflags+=(-mrtd) ;;
    *) cc=(x86_64-w64-mingw32-gcc-posix) ;;
  esac
  # The compiler's runtime libraries, which come after these flags, are
  # linked in: the host needs no DLL beside tvkapi.dll.
  link=(-Wl,-Bstatic)
  cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  exe=.exe
else
  cc=(cc)
  link=(-Wl,-rpath,"$(pkg-config --variable=libdir tvkapi)")  # the library outside the system's folders
  cmake_args=()
  exe=""
fi

echo "-- host built with pkg-config"
mkdir -p "$work/host-pkgconfig"
# shellcheck disable=SC2046  # the flags are meant to split
(set -x; "${cc[@]}" "${cflags[@]}" -o "$work/host-pkgconfig/host$exe" "$example" $(pkg-config --cflags --libs tvkapi) "${link[@]}")

echo "-- host built with find_package(tvkapi)"
(set -x; cmake -S tests/install -B "$work/host-cmake" -G Ninja "${cmake_args[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
               -DHOST_SOURCE="$example" -DCMAKE_C_FLAGS="${cflags[*]}" >"$work/host-cmake.log" &&
         cmake --build "$work/host-cmake" >>"$work/host-cmake.log") || { cat "$work/host-cmake.log"; fail "find_package build"; }

hosts=("$work/host-pkgconfig/host$exe" "$work/host-cmake/host$exe")
if [ "$wine" = 0 ]; then
  echo "-- host built with the command in run_job.c's own comment"
  mkdir -p "$work/host-comment"
  cp "$example" "$work/host-comment/"
  line=$(sed -n '/^ \*   cc run_job\.c/,/-o run_job$/p' "$example" | sed 's/^ \* *//; s/\\$//' | tr '\n' ' ')
  [ -n "$line" ] || fail "no build command in the comment of run_job.c"
  (cd "$work/host-comment" && set -x && eval "$line") || fail "the build command of run_job.c's comment"
  hosts+=("$work/host-comment/run_job")
fi
if [ "$wine" = 1 ]; then
  # Each host runs the example job of scripts/example_job.sh with the
  # installed tools: a folder with bin/ as a Windows build has it.
  for host in "${hosts[@]}"; do
    echo "-- a whole job of ${host#"$work/"} under Wine against the installed tvksim.exe"
    run=$work/run-$(basename "$(dirname "$host")")
    mkdir -p "$run/bin"
    cp "$prefix"/bin/*.exe "$prefix/bin/tvkapi.dll" "$run/bin/"
    cp "$host" "$run/bin/tvkapi_example.exe"
    bash scripts/example_job.sh "$run" wine || fail "the job of $host"
  done
  echo "install test passed"
  exit 0
fi

for host in "${hosts[@]}"; do
  lib=$(ldd "$host" | awk '/libtvkapi/ { print $3 }')
  [ -n "$lib" ] && [ "$(readlink -f "$lib")" = "$(readlink -f "$prefix/$libdir/$soname")" ] ||
    fail "$host loads '$lib', not the installed library"
  echo "${host#"$work/"} loads $lib"
done

echo "-- a whole job of each host against the installed tvksim"
export TVKAPI_DRIVES=$work/drives
mkdir -p "$TVKAPI_DRIVES/d" "$work/job"
"$prefix/bin/tvkprj" --out "$work/job/demo.prj" --buf0 100000 --buf0-mode 1 --expect "$work/job/expected.bin"
"$prefix/bin/tvksim" --devices "$work/devices" >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 200); do
  grep -qs '^TVKAPI_DEVICES=' "$work/sim.log" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.05
done
setting=$(sed -n 's/^TVKAPI_DEVICES=//p' "$work/sim.log")
[ -n "$setting" ] || { cat "$work/sim.log"; fail "tvksim printed no TVKAPI_DEVICES line"; }
export TVKAPI_DEVICES=$setting
for host in "${hosts[@]}"; do
  echo "\$ TVKAPI_DEVICES=$TVKAPI_DEVICES ${host#"$work/"} job demo.prj Read job/expected.bin"
  "$host" "$work/job" demo.prj Read "$work/job/expected.bin" || fail "the job of $host"
done
if command -v python3 >/dev/null; then
  echo "\$ python3 share/doc/tvkapi/examples/run_job.py --library $libdir/$soname job demo.prj Read job/expected.bin"
  python3 "$prefix/share/doc/tvkapi/examples/run_job.py" --library "$prefix/$libdir/$soname" "$work/job" demo.prj Read \
    "$work/job/expected.bin" || fail "the job of the installed run_job.py"
else
  echo "python3 is not installed: the installed run_job.py is not tried"
fi
echo "install test passed"
