#!/usr/bin/env bash
# Checks the zip scripts/build-windows.sh made in a Windows build folder:
#   scripts/check-windows-zip.sh <folder>
# It holds Corvane.exe as built, the README and the license as text files
# with Windows' line ends, and nothing else. (Corvane.exe's file version is
# checked by the Windows tests, win32.gui.)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
version=$(sed -n 's/^project(Corvane VERSION \([0-9][0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
zip=$build/Corvane-$version-windows.zip
fail() { echo "check-windows-zip: $*" >&2; exit 1; }
[ -f "$zip" ] || fail "no $zip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected="Corvane-$version/Corvane.exe
Corvane-$version/LICENSE.txt
Corvane-$version/README.txt"
[ "$listed" = "$expected" ] || fail "the zip holds: $listed"
(cd "$work" && cmake -E tar xf "$zip")
cmp "$work/Corvane-$version/Corvane.exe" "$build/Corvane.exe" || fail "its Corvane.exe is not the one built"
for text in README LICENSE; do
  [ "$(tr -d '\r' <"$work/Corvane-$version/$text.txt")" = "$(cat "$here/$( [ $text = README ] && echo README.md || echo LICENSE)")" ] ||
    fail "$text.txt is not the project's $text"
  ! grep -q $'[^\r]$' "$work/Corvane-$version/$text.txt" || fail "$text.txt has lines without Windows' line end"
done
echo "check-windows-zip: $zip: Corvane.exe, README.txt, LICENSE.txt"
