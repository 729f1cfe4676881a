#!/usr/bin/env bash
# Checks the layout of every C++ source file of the project against
# .clang-format, changing nothing: lists each file that clang-format would
# change, with the first places, and exits 1 when there is one.
#
# usage: bash scripts/format-check.sh [FILE...]    (default: every tracked
#        .cpp, .h and .inc file)
# Installs clang-format when it is missing (Debian package; root or sudo).
# To apply the layout to a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-format >/dev/null
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.inc')
fi

bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! out=$(clang-format --dry-run -Werror "$f" 2>&1); then
    bad=$((bad + 1))
    echo "$f: $(grep -c 'error:' <<<"$out") places, the first:"
    grep -m3 'error:' <<<"$out" | sed 's/^/  /'
  fi
done
echo "format-check: ${#files[@]} files, $bad not in the .clang-format layout"
[ "$bad" -eq 0 ]
