#!/usr/bin/env bash
# Runs a Windows program of the build under Wine:
#
#   wine-run.sh [--gui] program.exe [arguments...]
#
# Without --gui there is no display, as for the unit tests; the prefix is
# wine-prefix beside the program, made once (the first run waits for it).
# With --gui the program runs on an X server of its own (Xvfb) in a fresh
# prefix that is removed afterwards. Either prefix is set up as the tests
# need it (tests/win32/wine-prefix.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
gui=0
if [ "${1:-}" = "--gui" ]; then
  gui=1
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--gui] program.exe [arguments...]" >&2; exit 2; }
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift

. "$here/wine-prefix.sh"

if [ $gui -eq 0 ]; then
  prefix=${CORVANE_WINEPREFIX:-$(dirname "$program")/wine-prefix}
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.corvane-ready" ]; then
      rm -rf "$prefix"
      prepare_prefix "$prefix"
      touch "$prefix/.corvane-ready"
    fi
  ) 9>"$prefix.lock"
  export WINEPREFIX=$prefix
  unset DISPLAY WAYLAND_DISPLAY
  exec wine "$program" "$@"
fi

prefix=$(mktemp -d /tmp/corvane-wine.XXXXXX)
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
prepare_prefix "$prefix"
export WINEPREFIX=$prefix
status=0
xvfb-run -a -s "-screen 0 1024x768x24" wine "$program" "$@" || status=$?
exit $status
