#!/usr/bin/env bash
# End-to-end benchmark of dvel (not a test): a 400-trace x 4000-sample gather
# (dt 0.25 ms) analysed at 9 frequencies with 40 trial velocities over a
# 300-trace window; then 100 and 1000 traces to show that memory stays flat.
# Reports CPU seconds (user + sys, which leaves out the eight one-second
# closing pauses) and peak resident memory.
#   bash bench/e2e.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bin="$build/bin"
[ -x "$bin/dvel" ] && [ -x "$bin/synthvsp" ] || { echo "build dvel and synthvsp first (cmake --build $build)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

printf "%8s %8s %8s %6s %6s %10s %15s\n" traces samples window freqs vels "cpu (s)" "peak RSS (KiB)"
for ntr in 400 100 1000; do
  window=$(( ntr * 3 / 4 ))
  "$bin/synthvsp" --out g.seg --table g.vel --depths 100,2,"$ntr" --offset 30 --ns 4000 --dt 0.00025 \
    --q 30 --t0 0.1 >/dev/null
  # Window from the receiver at 100 m down `window` receivers (2 m apart).
  emax=$(( 100 + 2 * (window - 1) ))
  /usr/bin/time -f "%U %S %M" -o time.txt \
    env PATH=/nonexistent "$bin/dvel" g.seg 100 "$emax" 1500 2500 40 20 100 10 10 -1 0 >/dev/null 2>&1
  read -r user sys rss < time.txt
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  printf "%8d %8d %8d %6d %6d %10s %15s\n" "$ntr" 4000 "$window" 9 40 "$cpu" "$rss"
  rm -f ./*.seg dvel.his semblance.dat
done
