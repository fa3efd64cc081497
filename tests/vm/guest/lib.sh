# Shell functions for the scripts that run inside the guest: an X server,
# the real corvane on it, driven by keyboard with xdotool as a user drives
# it, and the files the host reads afterwards. Sourced by the run script the
# harness writes, which sets CORVANE (the program), LIB (this file) and
# CARD_PORT (the card reader's USB port) first.
#
# Conventions: /results is the share the host reads; report() adds a
# "key=value" line to /results/report; shot() writes what the program shows
# (tests/vm/guest/screen.py) to /results/screens/<name>.txt; mark() writes
# "@@mark <word>" on the console, where the host may be waiting for it.

here=$(dirname "$LIB")
export DISPLAY=:1 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=/tmp/runtime
# Qt tells the accessibility bus what each widget shows.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
mkdir -p -m 700 /tmp/runtime

report() { echo "$1=$2" >> /results/report; }
mark() { echo "@@mark $1"; }
die() {
  echo "guest: $*"
  report failure "$*"
  exit 1
}

# The sysfs name of the USB disk on the given port of the first controller,
# or of the first virtio disk for "virtio".
disk_on_port() {
  local d
  for d in /sys/block/*; do
    [ -e "$d/device" ] || continue
    case "$(readlink -f "$d/device")" in
      */usb*/*-"$1"/*) basename "$d"; return 0 ;;
      */virtio*) [ "$1" = virtio ] && { basename "$d"; return 0; } ;;
    esac
  done
  return 1
}

# The X server, a session bus and the accessibility bus on it.
start_x() {
  # /tmp shows the host's own under the overlay: an X server of the host on
  # :1 leaves its lock and socket there, which mean nothing in the guest.
  rm -f /tmp/.X1-lock /tmp/.X11-unix/X1
  Xvfb :1 -nolisten tcp -screen 0 1024x768x24 > /tmp/xvfb.log 2>&1 &
  dbus-daemon --session --fork --nopidfile --print-address=3 3> /tmp/session-bus > /dev/null 2>&1 ||
    die "no session bus"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 /tmp/session-bus)
  export DBUS_SESSION_BUS_ADDRESS
  local i
  for i in $(seq 300); do [ -e /tmp/.X11-unix/X1 ] && break; sleep 0.1; done
  [ -e /tmp/.X11-unix/X1 ] || die "Xvfb did not start"
  /usr/libexec/at-spi-bus-launcher --launch-immediately > /tmp/at-spi.log 2>&1 &
}

# What the program shows now, to /results/screens/$1.txt.
shot() {
  mkdir -p /results/screens
  /usr/bin/python3 "$here/screen.py" corvane > "/results/screens/$1.txt" 2>> /tmp/screen.log ||
    echo "guest: no screen for $1: $(tail -n 3 /tmp/screen.log)"
}

# Starts corvane and focuses its window; WINDOW holds its id. A box that
# shows before the window (a card in use) is left for the caller to answer;
# WINDOW stays empty then. With CORVANE_EXEC set (a menu entry's command
# line), that line is what runs, as a launcher runs it: through the PATH.
start_corvane() {
  if [ -n "$CORVANE_EXEC" ]; then
    sh -c "exec $CORVANE_EXEC" > /tmp/corvane.log 2>&1 &
  else
    "$CORVANE" > /tmp/corvane.log 2>&1 &
  fi
  CORVANE_PID=$!
  WINDOW=
  local i
  for i in $(seq 600); do
    WINDOW=$(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null | head -n 1)
    [ -n "$WINDOW" ] && break
    [ -n "$(xdotool search --onlyvisible --name '^(Message|Error)$' 2>/dev/null)" ] && return 0
    kill -0 "$CORVANE_PID" 2>/dev/null || die "corvane ended at once: $(cat /tmp/corvane.log)"
    sleep 0.2
  done
  [ -n "$WINDOW" ] || die "no Corvane window: $(cat /tmp/corvane.log)"
  xdotool windowfocus --sync "$WINDOW"
}

keys() { xdotool key --clearmodifiers --delay 100 "$@"; }

focus_main() {
  [ -n "$WINDOW" ] || WINDOW=$(timeout 60 xdotool search --sync --onlyvisible --name '^Corvane$' | head -n 1)
  [ -n "$WINDOW" ] || die "no Corvane window"
  xdotool windowfocus --sync "$WINDOW"
}

# Moves the focus with Tab to a control of the main window, named as
# screen.py --focus names it; the buttons in Tab order are push button 1
# (the folder), 2 (Refresh), 3 (CF -> IMG), 4 (IMG -> CF) and 5 (Quit).
# Disabled controls are passed over, so the count of Tabs is not fixed.
tab_to() {
  focus_main
  local i now
  for i in $(seq 10); do
    now=$(/usr/bin/python3 "$here/screen.py" --focus corvane 2>/dev/null)
    [ "$now" = "$1" ] && return 0
    keys Tab
  done
  die "the focus never reached $1 (it is on $now)"
}

# Presses a button of the main window from the keyboard: space on it.
press() {
  tab_to "$1"
  keys space
}
BACKUP="push button 3" RESTORE="push button 4" QUIT="push button 5"

# Replaces the image file name (the field that has the focus when the
# window opens) with $1.
type_file_name() {
  keys ctrl+a BackSpace
  xdotool type --delay 30 "$1"
}

# Waits up to $1 seconds for a message box; sets BOX_TITLE (Message or
# Error) and BOX.
await_box() {
  local end=$(( $(date +%s) + $1 )) id
  BOX="" BOX_TITLE=""
  while [ "$(date +%s)" -le "$end" ]; do
    for title in Message Error; do
      id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
      if [ -n "$id" ]; then
        BOX=$id BOX_TITLE=$title
        return 0
      fi
    done
    kill -0 "$CORVANE_PID" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Answers BOX with a key (Return: the default button; Escape: No) and
# waits for it to go.
answer() {
  xdotool windowfocus --sync "$BOX"
  keys "${1:-Return}"
  local i
  for i in $(seq 100); do
    xdotool search --onlyvisible --name "^$BOX_TITLE\$" 2>/dev/null | grep -qx "$BOX" || return 0
    sleep 0.2
  done
  die "the box $BOX_TITLE stayed after ${1:-Return}"
}

# The next box, within $2 seconds: its title reported under $1 and the
# screen shot as $1, then answered with $3 (Return by default).
expect_box() {
  await_box "${2:-120}" || { report "$1" none; return 1; }
  report "$1" "$BOX_TITLE"
  shot "$1"
  answer "${3:-Return}"
}

# Quit from its button, and the way corvane ends, reported as quit (or as
# $QUIT_AS). A box that asks first is recorded as <that>-box and answered
# with Return (Yes).
quit_corvane() {
  local as=${QUIT_AS:-quit} i
  press "$QUIT"
  for i in $(seq 300); do
    kill -0 "$CORVANE_PID" 2>/dev/null || break
    if [ -z "$(report_has "$as-box")" ] && await_box 0; then
      report "$as-box" "$BOX_TITLE"
      shot "$as-box"
      answer Return
    fi
    sleep 0.2
  done
  if kill -0 "$CORVANE_PID" 2>/dev/null; then
    report "$as" "still running"
    shot "$as-failed"
    kill -9 "$CORVANE_PID"
  else
    wait "$CORVANE_PID"
    report "$as" "exit $?"
  fi
}

# The About box, from the window menu: the context menu key on the Quit
# button (a button has no menu of its own, so the dialog's shows), then its
# item by its mnemonic. Recorded as the screen shot $1 and closed with
# Return (OK); reported as $1=shown, or $1=none.
about_box() {
  tab_to "$QUIT"
  keys Menu
  sleep 1
  keys a
  local id= i
  for i in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^About Holdrin$' 2>/dev/null | head -n 1)
    [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || { report "$1" none; return 1; }
  report "$1" shown
  shot "$1"
  BOX=$id BOX_TITLE="About Holdrin"
  answer Return
}

report_has() { grep "^$1=" /results/report 2>/dev/null; }
