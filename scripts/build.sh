#!/usr/bin/env bash
# The one build of a checkout, shared by the demo and the tests: installs
# what is missing (setup.sh), configures build/ always with the same settings
# (a second configuration with other settings would rebuild every object),
# and builds the targets given (all when none are given).
#
# usage: scripts/build.sh [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# ccache (installed by setup.sh) makes rebuilds, and CI's later builds of the
# same sources, cheap.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j "$(nproc)" --target "$@"
else
  cmake --build build -j "$(nproc)"
fi
