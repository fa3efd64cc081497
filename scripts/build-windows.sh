#!/usr/bin/env bash
# Cross-builds Corvane.exe and its tests with mingw-w64:
#   scripts/build-windows.sh <folder> [cmake options...]
# The resource script is written by the host's corvane-rcgen, which is
# built first in the Linux release tree.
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
cmake --build "$host" --target corvane-rcgen
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVANE_RCGEN="$host/tools/corvane-rcgen" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
