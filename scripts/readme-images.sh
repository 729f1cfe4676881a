#!/usr/bin/env bash
# Refreshes the README images. From the demo's outputs (run scripts/demo.sh
# first, which builds the programs in build/): the dispersion plot page
# converted from PostScript with Ghostscript, the semblance colour map and
# vspq's figure as rendered. Then the survey figure: the walkaway of
# scripts/walkaway.sh run through vspsurvey with --vspq in out/survey/, its
# survey.png as rendered.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
demo="$root/out/demo"
bin="$root/build/bin"
for f in dvel.ps clrplot.png vspq.png; do
  if [ ! -f "$demo/$f" ]; then
    echo "readme-images: $demo/$f is missing; run scripts/demo.sh first" >&2
    exit 1
  fi
done
for p in synthvsp segy2seg vspsurvey dvel vspq; do
  if [ ! -x "$bin/$p" ]; then
    echo "readme-images: $bin/$p is missing; run scripts/demo.sh first" >&2
    exit 1
  fi
done
if ! command -v gs >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq ghostscript >/dev/null
fi
mkdir -p "$root/docs"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
  -sOutputFile="$root/docs/dvel.png" "$demo/dvel.ps"
cp "$demo/clrplot.png" "$root/docs/clrplot.png"
cp "$demo/vspq.png" "$root/docs/vspq.png"
echo "docs/dvel.png, docs/clrplot.png and docs/vspq.png refreshed from $demo"

# The survey: 8 shots, offsets 30 to 1080 m, the demo's window and analysis.
survey="$root/out/survey"
rm -rf "$survey"
mkdir -p "$survey"
bash "$root/scripts/walkaway.sh" "$survey/walkaway.sgy" "$bin"
"$bin/vspsurvey" --vspq "$survey/walkaway.sgy" "$survey/out" 100 570 1500 2500 40 10 90 10 10
if [ ! -f "$survey/out/survey.png" ]; then
  echo "readme-images: vspsurvey drew no survey.png (is gnuplot installed?)" >&2
  exit 1
fi
cp "$survey/out/survey.png" "$root/docs/survey.png"
echo "docs/survey.png refreshed from $survey/out"
