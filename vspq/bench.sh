#!/usr/bin/env bash
# Run time of vspq (not a test): CPU seconds (user + sys) and peak resident
# memory of whole runs on the 400-trace x 4000-sample gather of bench/e2e.sh
# (Q 30, 0.25 ms sampling), noise-free and with 1 % noise, and of dvel's run
# on the same gather (9 frequencies x 40 trial velocities) for comparison
# when dvel is built; then vspq on a long gather of 1000 traces x 16000
# samples (64 MB of samples; vspq reads them a trace at a time, so its
# memory follows the arrival windows, not the traces' length); last a fibre
# gather of 10,000 channels x 10,000 samples.
#   bash vspq/bench.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bin="$build/bin"
for p in vspq synthvsp; do
  [ -x "$bin/$p" ] || { echo "build vspq and synthvsp first (cmake --build $build --target vspq synthvsp)"; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# timed PROGRAM ARGS...: "cpu_seconds peak_rss_kib" of one run, from the last
# line GNU time writes (a failed status comes on a line before it). gnuplot is
# kept off the PATH for dvel; vspq is run without its figure.
timed() {
  local program="$1"
  shift
  /usr/bin/time -f "%U %S %M" -o time.txt env PATH=/nonexistent "$bin/$program" "$@" >console.txt 2>&1 || true
  tail -n 1 time.txt | awk '{ printf "%.2f %d\n", $1 + $2, $3 }'
}

printf "%-28s %8s %10s\n" run "CPU s" "RSS KiB"
for noise in 0 0.01; do
  "$bin/synthvsp" --out g.seg --table g.vel --depths 100,2,400 --offset 30 --ns 4000 --dt 0.00025 \
    --q 30 --t0 0.1 --noise "$noise" >/dev/null
  read -r cpu rss < <(timed vspq g.seg 100 898 --no-plot)
  printf "%-28s %8s %10s\n" "vspq, noise $noise" "$cpu" "$rss"
  sed 's/^/    /' console.txt
done
if [ -x "$bin/dvel" ]; then
  read -r cpu rss < <(timed dvel g.seg 100 898 1500 2500 40 20 100 10 10 -1 0)
  printf "%-28s %8s %10s\n" "dvel (9 x 40, pauses excluded)" "$cpu" "$rss"
fi
"$bin/synthvsp" --out big.seg --depths 100,1,1000 --offset 30 --ns 16000 --dt 0.00025 \
  --q 30 --t0 0.1 --noise 0.01 >/dev/null
read -r cpu rss < <(timed vspq big.seg 100 1099 --no-plot)
printf "%-28s %8s %10s\n" "vspq, 1000 x 16000, 0.01" "$cpu" "$rss"
sed 's/^/    /' console.txt
# A fibre (DAS) gather: 10,000 channels of 1 m, 10,000 samples of 1 ms
# (400 MB of samples), gauge length 10 m, divided out. Time should grow
# linearly with the channels, memory with the arrival windows: the same run
# on the first 2,500 and 5,000 channels shows both.
"$bin/synthvsp" --out das.seg --depths 100,1,10000 --offset 30 --ns 10000 --dt 0.001 --c0 4000 --q 100 \
  --wavelet ricker:20 --t0 0.1 --fibre --gauge-length 10 --noise-peak 0.01 >/dev/null
for last in 2599 5099 10099; do
  read -r cpu rss < <(timed vspq das.seg 100 "$last" --no-plot --gauge-length 10)
  printf "%-28s %8s %10s\n" "vspq, fibre, $((last - 99)) channels" "$cpu" "$rss"
done
sed 's/^/    /' console.txt
