#!/usr/bin/env bash
# Builds everything (the build the demo uses too) and runs every test; the
# tests skipped on this machine are listed with their reasons at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=$?
# A skipped test says why in its output, which ctest keeps in its log only.
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /: Skipped$/ { if ((getline why) > 0) printf "skipped: %s: %s\n", name, why }' \
  build/Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$status"
