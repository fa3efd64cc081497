#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts it. Only the program
# and corvane-probe are built, in a folder of their own (build/run), so this
# and scripts/test.sh never rebuild each other's trees.
#   scripts/run.sh [arguments...]          corvane, on the machine's cards
#   scripts/run.sh --demo [folder]         corvane-demo, on simulated cards
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${CORVANE_BUILD_ROOT:-$here/build}/run
"$here/scripts/install-deps.sh"
# A tree that is already there keeps its settings.
if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
program=corvane
if [ "${1:-}" = --demo ]; then
  program=corvane-demo
  shift
fi
cmake --build "$out" --parallel "$(nproc)" --target "$program" corvane-probe
# Without a display there is nothing to show a window on.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start it from a desktop session (or try: xvfb-run $out/$program)." >&2
  exit 1
fi
exec "$out/$program" "$@"
