#!/usr/bin/env bash
# Writes a synthetic walkaway VSP as one SEG-Y file, the survey vspsurvey is
# shown on: 8 shots 150 m apart (source x 30 to 1080 m, FFID 101 to 108),
# each recorded by the same 48 receivers 100 to 570 m down one well, 0.5 ms
# sampling, 1 s traces, a direct arrival of constant Q = 30 (2000 m/s at
# 100 Hz) with 2 % noise. Beside OUT.sgy it leaves OUT.vel, the true phase
# velocity at 10 to 90 Hz (the same for every shot).
#
# usage: scripts/walkaway.sh OUT.sgy [BIN_DIR]
#
# The programs are taken from BIN_DIR, else from build/bin of this checkout
# when it holds them, else from PATH. It is two commands:
#   synthvsp --out walkaway.seg --shots 8 --shot-spacing 150 --first-ffid 101 ...
#   segy2seg --to-segy walkaway.seg walkaway.sgy
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  echo "usage: $0 OUT.sgy [BIN_DIR]" >&2
  exit 2
fi
out="$1"
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -eq 2 ]; then
  bin="$2"
elif [ -x "$root/build/bin/synthvsp" ] && [ -x "$root/build/bin/segy2seg" ]; then
  bin="$root/build/bin"
else
  bin=""
fi
synthvsp="${bin:+$bin/}synthvsp"
segy2seg="${bin:+$bin/}segy2seg"
for p in "$synthvsp" "$segy2seg"; do
  if ! command -v "$p" >/dev/null 2>&1; then
    echo "walkaway.sh: '$p' not found (build the programs, or give BIN_DIR)" >&2
    exit 1
  fi
done

# The trace file goes to a scratch directory beside the output (the same file
# system, so nothing large crosses disks) and is removed however the run ends.
dir="$(dirname -- "$out")"
base="$(basename -- "$out")"
if [ ! -d "$dir" ]; then
  echo "walkaway.sh: '$dir' (the folder of $out) is not a directory" >&2
  exit 1
fi
table="$dir/${base%.*}.vel"
# An output named *.vel keeps its name; the table then goes beside it.
[ "$table" != "$dir/$base" ] || table="$dir/$base.vel"
scratch="$(mktemp -d "$dir/.walkaway.XXXXXX")"
trap 'rm -rf -- "$scratch"' EXIT

"$synthvsp" --out "$scratch/walkaway.seg" --table "$scratch/walkaway.vel" \
  --shots 8 --shot-spacing 150 --first-ffid 101 --offset 30 \
  --depths 100,10,48 --ns 2000 --dt 0.0005 --c0 2000 --f0 100 --q 30 --t0 0.1 \
  --freqs 10,90,10 --noise 0.02 --label WALK --year 2026 --day 349 >/dev/null
"$segy2seg" --to-segy "$scratch/walkaway.seg" "$out" >/dev/null
mv -f -- "$scratch/walkaway.vel" "$table"
echo "walkaway.sh: $out (8 shots, FFID 101 to 108, 48 receivers each); true velocities in $table"
