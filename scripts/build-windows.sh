#!/usr/bin/env bash
# Cross-builds Corvane.exe and its tests with mingw-w64, and packs the
# program for users into <folder>/Corvane-<version>-windows.zip (Corvane.exe,
# the README and the license as text files):
#   scripts/build-windows.sh <folder> [cmake options...]
# The resource script is written by the host's corvane-rcgen, which is
# built first in the Linux release tree, with corvane-image-copy, through
# which the tests exchange images with the Linux build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
host=${CORVANE_BUILD_ROOT:-$here/build}/release
# A release tree that is already there keeps the build type it was made with.
if [ -f "$host/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$host" >/dev/null
else
  cmake -S "$here" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$host" --target corvane-rcgen corvane-image-copy
# libzstd, liblzma and libbz2 for mingw-w64, built once into the folder.
"$here/scripts/build-windows-codecs.sh" "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVANE_RCGEN="$host/tools/corvane-rcgen" \
  -DCORVANE_IMAGE_COPY="$host/tools/corvane-image-copy" \
  -DCORVANE_CODEC_PREFIX="$(cd "$build" && pwd)/deps/prefix" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# The zip: what a Windows user downloads. Text files with Windows' line ends.
version=$(sed -n 's/^project(Corvane VERSION \([0-9][0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
build=$(cd "$build" && pwd)
zip=$build/Corvane-$version-windows.zip
staging=$build/zip/Corvane-$version
rm -rf "$build/zip" "$zip"
mkdir -p "$staging"
cp "$build/Corvane.exe" "$staging/"
sed 's/$/\r/' "$here/README.md" >"$staging/README.txt"
sed 's/$/\r/' "$here/LICENSE" >"$staging/LICENSE.txt"
(cd "$build/zip" && cmake -E tar cf "$zip" --format=zip "Corvane-$version")
echo "$zip"
