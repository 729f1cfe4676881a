#!/usr/bin/env bash
# Whole-survey benchmark of vspsurvey (not a test). A synthetic walkaway
# survey of GATHERS gathers (default 200; FFID 1, 2, ...; source offsets 30 m
# apart from 30 m) of 48 traces x 2000 samples, analysed at 10..90 Hz with 40
# trial velocities, three ways with the installed-style dvel (closing pauses
# and all):
#   1. a sequential loop of dvel runs, one directory per gather, as a user
#      would run them by hand (over the first LOOP_GATHERS gathers, default
#      all: each gather takes the same time, so a shorter loop's figures are
#      scaled to the whole survey and printed beside the measured ones);
#   2. vspsurvey --engine local (default --jobs, or JOBS);
#   3. vspsurvey --engine slurm, when sbatch is on PATH and sinfo shows an
#      idle node (the build and a scratch directory on a shared file system).
# For each: wall seconds, CPU seconds of the machine spent meanwhile and its
# utilisation (busy share of all cores, from /proc/stat: other work on the
# machine counts too), the CPU seconds of the processes themselves (user +
# sys of the run and its children), and the bound 1.3 x CPU / cores + 10 s
# that the local engine's wall time should stay below. The survey.csv of the
# engines is compared with the loop's dvel.his rows.
# Settings from the environment: GATHERS (200), LOOP_GATHERS (all; 0 skips
# the loop), NS samples per trace (2000, at 0.5 ms), ANALYSIS the nine
# analysis arguments of dvel ("100 570 1500 2500 40 10 90 10 10"), LOCAL=0
# skips the local engine, SLURM=0 the Slurm engine, SLURM_EACH gathers per
# array task (--slurm-gathers-per-task, default 1). Gathers whose computation outweighs dvel's 8 s of
# pauses (compute-bound) for the busy-cores figure, e.g.:
#   GATHERS=12 LOOP_GATHERS=0 SLURM=0 NS=8000 ANALYSIS="100 570 1500 2500 80 10 90 5 10"
#   bash scripts/bench-survey.sh [BUILD_DIR]        GATHERS=20 for a short run
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bin="$build/bin"
gathers="${GATHERS:-200}"
loop_gathers="${LOOP_GATHERS:-$gathers}"
[ "$loop_gathers" -le "$gathers" ] || loop_gathers="$gathers"
for p in dvel synthvsp vspsurvey; do
  [ -x "$bin/$p" ] || { echo "build dvel, synthvsp and vspsurvey first (cmake --build $build)"; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-survey.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
cores="$(nproc)"
read -r -a analysis <<<"${ANALYSIS:-100 570 1500 2500 40 10 90 10 10}"
ns="${NS:-2000}"

# The survey: synthvsp gathers, FFID (bytes 9-12, little-endian) set in
# every record, one after the other.
record=$((240 + 4 * ns))
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
# Offsets repeat every 50 gathers: beyond 1.5 km every arrival would fall
# after the end of a 2000-sample trace, and synthvsp refuses such a gather.
mkdir gathers
for ((g = 1; g <= gathers; g++)); do
  "$bin/synthvsp" --out "gathers/$g.seg" --depths 100,10,48 --offset $((30 * ((g - 1) % 50 + 1))) --ns "$ns" --dt 0.0005 \
    --q 30 --t0 0.1 --freqs 10,90,10 --seed "$g" --noise 0.02 >/dev/null
  for ((k = 0; k < 48; k++)); do
    printf "$(le32 "$g")" | dd of="gathers/$g.seg" bs=1 seek=$((k * record + 8)) conv=notrunc status=none
  done
  cat "gathers/$g.seg" >>survey.seg
done
echo "survey: $gathers gathers of 48 traces x $ns samples, dvel ${analysis[*]} ($(du -h survey.seg | cut -f1)), $cores cores"

# busy_total: "busy total" jiffies of the machine so far.
busy_total() {
  local _ u n s i w q sq st
  read -r _ u n s i w q sq st _ </proc/stat
  echo "$((u + n + s + q + sq + st)) $((u + n + s + i + w + q + sq + st))"
}

# children_cpu: CPU seconds (user + sys) of this shell's finished children
# (`times` runs in this shell, its output read back from a file).
children_cpu() {
  times >"$work/times.txt"
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.2f\n", 60 * u[1] + u[2] + 60 * s[1] + s[2] }' \
    "$work/times.txt"
}

# measure NAME COMMAND...: runs the command (or shell function), prints its
# figures.
measure() {
  local name="$1"
  shift
  local before after t0 t1 c0 c1
  children_cpu >"$work/c0"
  c0="$(cat "$work/c0")"
  before="$(busy_total)"
  t0="$(date +%s.%N)"
  "$@" >"$work/$name.out" 2>"$work/$name.err" || true
  t1="$(date +%s.%N)"
  after="$(busy_total)"
  children_cpu >"$work/c1"
  c1="$(cat "$work/c1")"
  awk -v name="$name" -v t0="$t0" -v t1="$t1" -v cores="$cores" -v hz="$(getconf CLK_TCK)" \
      -v b0="${before% *}" -v n0="${before#* }" -v b1="${after% *}" -v n1="${after#* }" -v c0="$c0" -v c1="$c1" \
      'BEGIN { wall = t1 - t0; own = c1 - c0; busy = (b1 - b0) / hz
         printf "%-22s wall %8.1f s   machine CPU %8.1f s (%5.1f %% of %d cores)   own CPU %8.1f s   bound 1.3 x own / %d + 10 = %.1f s\n",
                name, wall, busy, 100 * (b1 - b0) / (n1 - n0), cores, own, cores, 1.3 * own / cores + 10 }'
}

# 1. The loop a user writes: every gather in a directory of its own.
loop() {
  local g
  for ((g = 1; g <= loop_gathers; g++)); do
    mkdir -p "loop/$g"
    cp "gathers/$g.seg" "loop/$g/gather.seg"
    (cd "loop/$g" && "$bin/dvel" gather.seg "${analysis[@]}" -1 0 >dvel.out 2>dvel.err)
  done
}
[ "$loop_gathers" -gt 0 ] && measure "sequential dvel loop" loop | tee "$work/loop.txt"
if [ "$loop_gathers" -gt 0 ] && [ "$loop_gathers" -lt "$gathers" ]; then
  awk -v n="$loop_gathers" -v all="$gathers" '{ for (i = 1; i <= NF; i++) if ($i == "wall") w = $(i + 1); else if ($i == "own" && c == "") c = $(i + 2) }
    END { printf "  (loop over %d of %d gathers; scaled to all: wall %.1f s, own CPU %.1f s)\n", n, all, w * all / n, c * all / n }' \
    "$work/loop.txt"
fi

# 2. The local engine.
jobs=()
[ -n "${JOBS:-}" ] && jobs=(--jobs "$JOBS")
[ "${LOCAL:-1}" = 0 ] || measure "vspsurvey local" "$bin/vspsurvey" "${jobs[@]}" survey.seg local "${analysis[@]}"
[ "${LOCAL:-1}" = 0 ] || for ((g = 1; g <= loop_gathers; g++)); do
  cmp -s "loop/$g/dvel.his" "local/$g/dvel.his" || { echo "  gather $g: dvel.his differs from the loop's"; }
done

# 3. The Slurm engine on a cluster that has an idle node.
if [ "${SLURM:-1}" = 0 ]; then
  echo "vspsurvey slurm: skipped (SLURM=0)"
elif command -v sbatch >/dev/null && [ -n "$(sinfo --noheader --states=idle --format=%n 2>/dev/null)" ]; then
  each="${SLURM_EACH:-1}"
  measure "vspsurvey slurm x$each" "$bin/vspsurvey" --engine slurm --slurm-poll 2 \
    --slurm-gathers-per-task "$each" survey.seg slurm "${analysis[@]}"
  if [ -f local/survey.csv ]; then
    cmp -s local/survey.csv slurm/survey.csv && echo "  slurm survey.csv identical to local" ||
      echo "  slurm survey.csv DIFFERS from local"
  fi
else
  echo "vspsurvey slurm: skipped (no sbatch on PATH, or sinfo shows no idle node)"
fi
