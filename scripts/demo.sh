#!/usr/bin/env bash
# The demo: builds the six programs (dvel, unflatn, synthvsp, segy2seg, vspq,
# vspsurvey) in build/, generates a synthetic VSP gather whose direct arrival
# is dispersive (constant Q = 30, 2000 m/s at 100 Hz), runs dvel on it in
# out/demo/ and prints the true and measured phase velocity per frequency,
# then the Q that vspq measures on the same gather.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
programs=(dvel unflatn synthvsp segy2seg vspq vspsurvey)
# The same build as scripts/test.sh, so that either reuses the other's objects.
bash scripts/build.sh "${programs[@]}"
for p in "${programs[@]}"; do
  if [ ! -x "build/bin/$p" ]; then
    echo "demo: build/bin/$p was not built (see the cmake messages above for a missing library)" >&2
    exit 1
  fi
done

bin="$root/build/bin"
out="$root/out/demo"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# 48 receivers 100 to 570 m below a surface source 30 m from the well,
# 0.5 ms sampling, 1 s traces.
"$bin/synthvsp" --out vsp.seg --table true.vel --depths 100,10,48 --offset 30 \
  --ns 2000 --dt 0.0005 --c0 2000 --f0 100 --q 30 --t0 0.1 --freqs 10,90,10 \
  --label DEMO --year 2026 --day 349

# Window: the receivers at 100 m and 570 m; 40 trial velocities from 1500 to
# 2500 m/s; 10 to 90 Hz every 10 Hz with a 10 Hz band; filtered files deleted.
"$bin/dvel" vsp.seg 100 570 1500 2500 40 10 90 10 10 -1 0

echo
echo "True and measured phase velocity (true from the generator, measured from dvel.his):"
awk 'NR == FNR { if ($1 !~ /^#/) truth[n++] = $2; next }
     { f = $1 + 0; v = $2 + 0; t = truth[m++];
       printf "  %6.1f Hz   true %8.2f m/s   measured %8.2f m/s   %+6.2f %%\n", f, t, v, 100 * (v - t) / t }
     BEGIN { n = 0; m = 0 }' true.vel dvel.his
# Q of the same gather twice (spectral ratios, dispersion) and once more from
# dvel's own dispersion rows; figure vspq.png, results vspq.json and vspq.csv.
echo
"$bin/vspq" vsp.seg 100 570 --history dvel.his

echo
echo "Outputs in $out:"
echo "  listing dvelvsp..lst, history dvel.his, semblance table semblance.dat"
echo "  plots dvel.ps (dispersion curve), dvelqc.ps (one page per frequency),"
echo "        clrplot.png and cntplot.png (semblance surface)"
echo "  vspq: vspq.json, vspq.csv, vspq.png (dispersion with the constant-Q fit, spectral ratios)"
echo
echo "All six programs are in $bin. A whole survey next: a synthetic walkaway of"
echo "8 shots, split by FFID and analysed gather by gather:"
echo "  bash scripts/walkaway.sh out/walkaway.sgy"
echo "  build/bin/vspsurvey --vspq out/walkaway.sgy out/survey 100 570 1500 2500 40 10 90 10 10"
