#!/usr/bin/env bash
# End-to-end benchmark of dvel (not a test): the reference kernels
# (dvel-reference) and the fast kernels (dvel) side by side, on the same
# synthetic gathers, with every output file compared between the two.
#   1. CPU seconds (user + sys, which leaves out the eight one-second closing
#      pauses) of whole runs: 400 traces x 4000 samples at 9 frequencies x 40
#      trial velocities over all 400 traces, and 200 x 8000 at 30 x 60.
#   2. Peak resident memory of a 1000-trace x 8000-sample gather (and of a
#      200-trace one, to show it is flat in the number of traces).
#   3. Per-kernel times per sample from dvel_bench (when built), and the
#      divider throughput the filter stage's bound is computed from.
#   bash bench/e2e.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bin="$build/bin"
for p in dvel dvel-reference synthvsp; do
  [ -x "$bin/$p" ] || { echo "build dvel, dvel-reference and synthvsp first (cmake --build $build)"; exit 1; }
done
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# run PROGRAM DIR ARGS...: runs dvel or dvel-reference in DIR (gnuplot and
# touch off the PATH); prints "cpu_seconds peak_rss_kib".
run() {
  local program="$1" dir="$2"
  shift 2
  (cd "$dir" && /usr/bin/time -f "%U %S %M" -o time.txt \
     env PATH=/nonexistent "$bin/$program" "$@" >console.txt 2>&1)
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$dir/time.txt"
}

# same DIR1 DIR2: "yes" when every output file is byte-identical.
same() {
  local f
  for f in "$1"/*; do
    case "$(basename "$f")" in time.txt|g.seg) continue ;; esac
    cmp -s "$f" "$2/$(basename "$f")" || { echo "NO ($(basename "$f"))"; return; }
  done
  echo yes
}

# case NTR NS DEPTH_STEP NVEL FMIN FMAX DELF: one gather, both programs.
compare() {
  local ntr="$1" ns="$2" step="$3" nvel="$4" fmin="$5" fmax="$6" delf="$7"
  local nfreq=$(( (fmax - fmin) / delf + 1 ))
  rm -rf ref fast && mkdir ref fast
  "$bin/synthvsp" --out ref/g.seg --table g.vel --depths 100,"$step","$ntr" --offset 30 --ns "$ns" \
    --dt 0.00025 --q 30 --t0 0.1 >/dev/null
  cp ref/g.seg fast/g.seg
  # The window from the receiver at 100 m to the last one: all traces.
  local emax=$(( 100 + step * (ntr - 1) ))
  local args=(g.seg 100 "$emax" 1500 2500 "$nvel" "$fmin" "$fmax" "$delf" 10 -1 0)
  read -r rcpu rrss < <(run dvel-reference ref "${args[@]}")
  read -r fcpu frss < <(run dvel fast "${args[@]}")
  local ratio
  ratio=$(awk -v r="$rcpu" -v f="$fcpu" 'BEGIN { printf "%.1f", (f > 0 ? r / f : 0) }')
  printf "%7d %7d %6d %5d %10s %10s %7s %10s %10s %10s\n" "$ntr" "$ns" "$nfreq" "$nvel" \
    "$rcpu" "$fcpu" "${ratio}x" "$rrss" "$frss" "$(same ref fast)"
}

echo "Whole runs, window = all traces (CPU = user + sys seconds; RSS = peak KiB)"
printf "%7s %7s %6s %5s %10s %10s %7s %10s %10s %10s\n" traces samples freqs vels \
  "ref CPU" "fast CPU" speedup "ref RSS" "fast RSS" identical
compare 400 4000 2 40 20 100 10
compare 200 8000 4 60 15 160 5
# Memory: a 1000-trace gather of 8000 samples (few frequencies and velocities:
# memory does not depend on them), and 200 traces for comparison.
compare 1000 8000 1 5 20 30 10
compare 200 8000 4 5 20 30 10

bench="$bin/dvel_bench"
if [ -x "$bench" ]; then
  echo
  echo "Kernels (dvel_bench; per_sample = time per trace sample; kernels:0 = reference,"
  echo "1 = fast baseline, 2 = fast AVX2, 3 = fast AVX-512)"
  "$bench" --benchmark_filter='BM_Divide|BM_ArmaBandPass14|BM_LaneCascade|BM_FilterStage|BM_AlignStack|BM_velscn|BM_gs' \
    --benchmark_min_time=0.3 2>/dev/null | grep -E '^BM_' |
    sed -E 's/ +[0-9]+ per_trace=[^ ]+//; s/items_per_second=[^ ]+ //' | tee kernels.txt
  # The filter stage against the divider: its recursion as written divides 5
  # times a sample in each of its 14 passes, plus once to normalise (71); the
  # band-pass lanes divide 3 times a pass (43). A bound is that many
  # divisions at the divider's throughput per lane of the level's width.
  echo
  echo "Filter stage against the division throughput bound (ns per trace sample)"
  awk '
    function secs(field,   v) {  # "52.37ps" -> seconds
      v = field; sub(/^[a-z_]+=/, "", v)
      if (v ~ /ps$/) return v * 1e-12; if (v ~ /ns$/) return v * 1e-9
      if (v ~ /us$/) return v * 1e-6; if (v ~ /ms$/) return v * 1e-3; return v + 0
    }
    function counter(name,   i) { for (i = 1; i <= NF; ++i) if (index($i, name "=") == 1) return secs($i); return 0 }
    $1 == "BM_DivideSse" { lane[1] = counter("ns_per_lane") }
    $1 == "BM_DivideAvx2" { lane[2] = counter("ns_per_lane") }
    $1 == "BM_DivideAvx512" { lane[3] = counter("ns_per_lane") }
    $1 ~ /^BM_LaneCascade\/kernels:[123]$/ { split($1, a, ":"); cascade[a[2]] = counter("per_sample") }
    $1 ~ /^BM_FilterStage\/kernels:[123]$/ { split($1, a, ":"); stage[a[2]] = counter("per_sample") }
    END {
      printf "%-9s %9s %9s %9s %9s %12s %12s\n", "level", "bound 71", "bound 43", "cascade", "stage",
        "stage/b71", "stage/b43"
      split("baseline avx2 avx512", name, " ")
      for (k = 1; k <= 3; ++k) {
        if (!lane[k] || !stage[k]) continue
        b71 = 71 * lane[k] * 1e9; b43 = 43 * lane[k] * 1e9
        printf "%-9s %9.2f %9.2f %9.2f %9.2f %11.2fx %11.2fx\n", name[k], b71, b43,
          cascade[k] * 1e9, stage[k] * 1e9, stage[k] * 1e9 / b71, stage[k] * 1e9 / b43
      }
    }' kernels.txt
fi
