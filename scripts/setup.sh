#!/usr/bin/env bash
# Installs what building, testing and the demo need, when it is missing
# (Debian packages; run as root or with sudo available).
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
command -v ccache >/dev/null 2>&1 || need+=(ccache)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/fftw3.h ] || need+=(libfftw3-dev)
[ -f /usr/include/segyio/segy.h ] || need+=(libsegyio-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v gnuplot >/dev/null 2>&1 || need+=(gnuplot-nox)
# setup.sh --cross ARCH: and what scripts/cross.sh needs for ARCH (aarch64,
# s390x): the cross compiler, qemu-user, GoogleTest's sources.
if [ "${1:-}" = "--cross" ]; then
  arch="${2:?usage: setup.sh --cross ARCH}"
  command -v "$arch-linux-gnu-g++" >/dev/null 2>&1 || need+=("g++-$arch-linux-gnu")
  command -v "qemu-$arch" >/dev/null 2>&1 || command -v "qemu-$arch-static" >/dev/null 2>&1 || need+=(qemu-user)
  [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
fi
if [ "${1:-}" = "--fuzz" ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
