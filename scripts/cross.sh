#!/usr/bin/env bash
# Cross build and checks on another processor: builds the core (fields, seg,
# dvel, unflatn and their GoogleTest suites) with Debian's cross compiler for
# ARCH, statically linked, and runs the suites under qemu-user; then runs the
# cross-built dvel under qemu on gathers made here by the native synthvsp and
# compares every file it writes with the native dvel's, byte for byte
# (scripts/compare-runs.sh). s390x is big-endian, so there the trace files'
# little-endian byte order is what is put to the test.
#
# usage: bash scripts/cross.sh ARCH        ARCH: aarch64 or s390x
# environment:
#   NATIVE_BUILD  native build folder, for synthvsp and dvel (default: build;
#                 configured and built here as far as needed)
#   CROSS_BUILD   cross build folder (default: build-cross-ARCH)
# Installs what it lacks (Debian packages: the cross compiler, qemu-user,
# GoogleTest's sources; as root or with sudo). synthvsp and segy2seg need
# FFTW3 and segyio, which are not installed for ARCH, so they are left out
# of the cross build; the tests that run synthvsp use the native one.
# Exit status 0 when the build, every test and the comparison pass.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

arch="${1:-}"
case "$arch" in
  aarch64 | s390x) ;;
  *) echo "usage: bash scripts/cross.sh aarch64|s390x" >&2; exit 2 ;;
esac
triple="$arch-linux-gnu"
native="$(realpath -m "${NATIVE_BUILD:-build}")"
cross="$(realpath -m "${CROSS_BUILD:-build-cross-$arch}")"
start=$SECONDS
# lap WHAT: the seconds since the start, after a step.
lap() { echo "cross $arch: $1 at $((SECONDS - start)) s"; }

# --- tools -----------------------------------------------------------------
bash scripts/setup.sh --cross "$arch"
qemu="$(command -v "qemu-$arch" || command -v "qemu-$arch-static")"

# --- native programs: the gathers and the runs to compare with ---------------
[ -f "$native/build.ninja" ] ||
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# dvel-nopause (built with the tests) is dvel without the eight seconds of
# closing pauses, which only lengthen the runs compared below.
prog=dvel-nopause
ninja -C "$native" -t query "bin/$prog" >/dev/null 2>&1 || prog=dvel
cmake --build "$native" -j "$(nproc)" --target "$prog" synthvsp >/dev/null

# --- cross build -------------------------------------------------------------
mkdir -p "$cross"
cat > "$cross/toolchain.cmake" <<EOF
# $arch: Debian's cross compiler, static programs run by qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_CXX_COMPILER $triple-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR $qemu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Libraries and packages of the target only (none of the build machine's).
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/$triple/pkgconfig:/usr/$triple/lib/pkgconfig)
EOF
lap "tools and native programs ready"
# The native build's optimisation (-O2) without its debugging information,
# which only slows the linking of the static programs.
echo "== cross build for $arch ($triple-g++, run by $qemu) =="
cmake -S . -B "$cross" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$cross/toolchain.cmake" -DDVEL_BENCH=OFF \
  -DDVEL_GTEST_SOURCE_DIR=/usr/src/googletest >"$cross/configure.log"
grep -E "^-- (synthvsp|segy2seg):" "$cross/configure.log" || true
cmake --build "$cross" -j "$(nproc)"
lap "built"

# The tests start the programs through the launchers in emulated-bin; the
# native synthvsp stands beside them, so the whole-run tests of the fast
# against the reference kernels run here too.
ln -sf "$native/bin/synthvsp" "$cross/emulated-bin/synthvsp"

echo "== $arch tests under qemu =="
ctest --test-dir "$cross" --output-on-failure -j "$(nproc)"
lap "tests passed"

# --- whole runs: native dvel against dvel on $arch ---------------------------
# Each side's dvel runs with a PATH that holds no gnuplot: the results and
# the scripts are written, the plots are not (exit status 3 on both sides).
echo "== whole runs: x86-64 $prog against $arch $prog under qemu =="
sides="$cross/compare-bins"
rm -rf "$sides"
mkdir -p "$sides/native" "$sides/$arch"
ln -s "$native/bin/synthvsp" "$sides/native/synthvsp"
printf '#!/bin/sh\nPATH=/nonexistent exec %q "$@"\n' "$native/bin/$prog" > "$sides/native/dvel"
printf '#!/bin/sh\nPATH=/nonexistent exec %q %q "$@"\n' "$qemu" "$cross/bin/$prog" > "$sides/$arch/dvel"
chmod +x "$sides/native/dvel" "$sides/$arch/dvel"
bash scripts/compare-runs.sh "$sides/native" "$sides/$arch"

echo "cross $arch: build, tests and whole-run comparison passed in $((SECONDS - start)) s"
