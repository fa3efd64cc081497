#!/usr/bin/env bash
# Photographs Corvane.exe under Wine in English and Japanese, each in a fresh
# prefix on an X server of its own, and writes PNG files beside the Linux
# build's pictures:
#
#   tools/wine-screenshots.sh <folder holding corvane-wine-shots.exe and Corvane.exe> <folder>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <program folder> <picture folder>" >&2; exit 2; }
programs=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

for pair in en_US.UTF-8:en ja_JP.UTF-8:ja; do
  LANG=${pair%%:*} LC_ALL= "$here/tests/win32/wine-run.sh" --gui "$programs/corvane-wine-shots.exe" "Z:$out" "${pair##*:}"
done
for bmp in "$out"/wine-*.bmp; do
  convert "$bmp" "${bmp%.bmp}.png"
  rm -f "$bmp"
done
ls "$out"/wine-*.png
