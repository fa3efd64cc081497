#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts it. Only the program
# and corvane-probe are built, in a folder of their own (build/run), so this
# and scripts/test.sh never rebuild each other's trees.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${CORVANE_BUILD_ROOT:-$here/build}/run
"$here/scripts/install-deps.sh"
# A tree that is already there keeps its settings.
if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$out" --parallel "$(nproc)" --target corvane corvane-probe
# Without a display there is nothing to show a window on.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start it from a desktop session (or try: xvfb-run $out/corvane)." >&2
  exit 1
fi
exec "$out/corvane" "$@"
