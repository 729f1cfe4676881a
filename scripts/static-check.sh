#!/usr/bin/env bash
# Static analysis of the project's C++ sources with cppcheck: every
# translation unit of a configured build (compile_commands.json, so each file
# is checked with its own include paths and definitions), the warning,
# style, performance and portability checks, less the findings listed in
# scripts/cppcheck-suppressions.txt (each with its reason there).
#
# usage: bash scripts/static-check.sh [BUILD_DIR]   (default: build-static-check,
#        configured here; nothing is compiled)
# Installs cppcheck when it is missing (Debian package; root or sudo).
# Exit status 1 when cppcheck reports anything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$(realpath -m "${1:-build-static-check}")"

if ! command -v cppcheck >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq cppcheck >/dev/null
fi
[ -f "$build/compile_commands.json" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

mkdir -p "$build/cppcheck"
cppcheck --project="$build/compile_commands.json" --std=c++20 --language=c++ \
  --enable=warning,style,performance,portability --library=googletest,posix,gnu --inline-suppr \
  --suppressions-list="$root/scripts/cppcheck-suppressions.txt" \
  --cppcheck-build-dir="$build/cppcheck" -j "$(nproc)" --quiet \
  --template='{file}:{line}: {severity} ({id}): {message}' --error-exitcode=1
echo "static-check: cppcheck $(cppcheck --version | cut -d' ' -f2) found nothing to report"
