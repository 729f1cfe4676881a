#!/usr/bin/env bash
# Whole-run comparison of two builds of dvel: runs both on the same gathers
# and parameter sets, each in a directory of its own, and compares every file
# they leave (and their console output) byte for byte. The rendered plots
# carry gnuplot's creation date and are compared by existence only.
#
# usage: bash scripts/compare-runs.sh OLD_BIN_DIR NEW_BIN_DIR
#   each BIN_DIR holds dvel and synthvsp (e.g. build/bin of two checkouts).
# Exit status 0 when every run matches, 1 otherwise.
set -euo pipefail
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

gathers=(
  "--depths 100,10,48 --offset 30 --ns 2000 --dt 0.0005 --c0 2000 --f0 100 --q 30 --t0 0.1 --label DEMO"
  "--depths 50,5,81 --offset 120 --ns 1500 --dt 0.001 --c0 1800 --f0 50 --q 15 --noise 0.01 --seed 7 --label NOIS"
  "--depths 200,20,24 --offset 0 --ns 800 --dt 0.001 --c0 2500 --f0 40 --t0 0.05 --label W3"
)
params=(
  "100 570 1500 2500 40 10 90 10 10 -1 0"
  "100 570 1500 2500 12 20 40 5 8 0 1"
  "60 400 1200 2600 9 12.5 30 2.5 6 0 0"
  "100 570 1500 2500 12 30 20 5 8 -1 0"
)

failed=0
for g in "${!gathers[@]}"; do
  "$old/synthvsp" --out "g$g.seg" --table "g$g.vel" ${gathers[$g]} >/dev/null
  for p in "${!params[@]}"; do
    for side in old new; do
      dir="$side-$g-$p"
      mkdir "$dir"
      cp "g$g.seg" "$dir/g.seg"
      bin="$old"; [ "$side" = new ] && bin="$new"
      (cd "$dir" && "$bin/dvel" g.seg ${params[$p]} >console.txt 2>errors.txt </dev/null; echo $? >status.txt) || true
      # A second run in the same directory reusing the filtered files (where
      # the first kept them), appending to dvel.his.
      if [ "$(echo "${params[$p]}" | awk '{print $11}')" = 0 ]; then
        reuse=$(echo "${params[$p]}" | awk '{$11 = 1; print}')
        (cd "$dir" && "$bin/dvel" g.seg $reuse >console2.txt 2>errors2.txt </dev/null; echo $? >status2.txt) || true
      fi
    done
    a="old-$g-$p"; b="new-$g-$p"
    if diff -r -q -x '*.ps' -x '*.png' -x 'errors*.txt' "$a" "$b" >/dev/null &&
       diff <(cd "$a" && ls) <(cd "$b" && ls) >/dev/null; then
      echo "same: gather $g, parameters $p ($(ls "$a" | wc -l) files)"
    else
      echo "DIFFERENT: gather $g, parameters $p"
      diff -r -q -x '*.ps' -x '*.png' -x 'errors*.txt' "$a" "$b" || true
      failed=1
    fi
  done
done
exit $failed
