#!/usr/bin/env bash
# Refreshes the README images from the demo's outputs (run scripts/demo.sh
# first): the dispersion plot page converted from PostScript with
# Ghostscript, the semblance colour map and vspq's figure as rendered.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
demo="$root/out/demo"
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
