# The guest's half of each case in tests/vm/vm_test.cpp: what a user does
# at the keyboard, with what the program showed recorded for the host to
# check. Sourced after lib.sh.
#
# Keyboard: the focus starts in the file name; Tab goes on to the folder
# button, the drive list, Refresh, CF -> IMG, IMG -> CF and Quit, passing
# over the disabled ones; press() tabs to a button and presses it.

# The disks on the given USB ports (and "virtio"), waited for and reported
# as port<N>=<sysfs name>; CARD is the one on $CARD_PORT.
await_disks() {
  local port name i
  for port in "$@"; do
    name=
    for i in $(seq 300); do
      name=$(disk_on_port "$port") && [ -e "/sys/block/$name/size" ] && break
      name=
      sleep 0.1
    done
    [ -n "$name" ] || die "no disk on port $port"
    report "port$port" "$name"
  done
  CARD=$(disk_on_port "$CARD_PORT")
}

# The disks, then X and corvane, and what it shows at first.
begin() {
  await_disks "$@"
  start_x
  start_corvane
  shot start
}

# Every box that shows, answered with Return (Yes, OK) and recorded as
# <prefix>-1, <prefix>-2, ..., until the one that asks to quit and eject
# the card; $2 seconds for each.
boxes_until_eject() {
  local n=0
  while [ "$n" -lt 6 ]; do
    n=$((n + 1))
    await_box "$2" || { report "$1-$n" none; return 1; }
    report "$1-$n" "$BOX_TITLE"
    shot "$1-$n"
    if grep -q "eject the CF card" "/results/screens/$1-$n.txt"; then
      answer Return
      return 0
    fi
    answer Return
  done
}

# Waits until the card has moved $2 more 512-byte sectors in direction $1
# (read or write), as the kernel counts them, than it had at the start.
await_traffic() {
  local field=3
  [ "$1" = write ] && field=7
  local start now i
  start=$(awk -v f="$field" '{ print $f }' "/sys/block/$CARD/stat")
  for i in $(seq 1200); do
    now=$(awk -v f="$field" '{ print $f }' "/sys/block/$CARD/stat" 2>/dev/null) || return 1
    [ $((now - start)) -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits for a disk to leave.
await_gone() {
  local i
  for i in $(seq 600); do
    [ -e "/sys/block/$1" ] || return 0
    sleep 0.1
  done
  return 1
}

# The files in /results but the rig's and the report's own.
user_files() { ls -A /results | grep -v -x -e .vm -e report -e screens | tr '\n' ' '; }

case_listing() {
  begin "$@"
  quit_corvane
}

case_backup() {
  begin "$@"
  type_file_name /results/card.bin
  press "$BACKUP"
  boxes_until_eject backup 150
  report files "$(user_files)"
  quit_corvane
}

case_restore() {
  begin "$@"
  type_file_name /results/restore.bin
  press "$RESTORE"
  boxes_until_eject restore 150
  quit_corvane
}

# The card's partition mounted twice by root (mount(8)): listed and measured
# as it is. A shell sits in /mnt/card: IMG -> CF is refused as in use, the
# idle mount gone, the busy one kept, the card as it was; Quit, as the
# notice asks. The shell gone, started again: IMG -> CF unmounts the rest
# and restores the card.
case_mounted() {
  await_disks "$@"
  mkdir -p /mnt/card /mnt/again
  mount "/dev/${CARD}1" /mnt/card || die "the card's partition would not mount"
  mount "/dev/${CARD}1" /mnt/again || die "the card's partition would not mount twice"
  report mounted "$(grep -c "^/dev/${CARD}1 " /proc/mounts)"
  start_x
  start_corvane
  shot start
  report mounted-at-start "$(grep -c "^/dev/${CARD}1 " /proc/mounts)"
  sha256sum < "/dev/$CARD" > /tmp/card-before
  (cd /mnt/card && exec sleep 600) &
  local sitter=$!
  focus_main
  type_file_name /results/restore.bin
  press "$RESTORE"
  expect_box busy-1 60
  expect_box busy-2 60
  report mounted-while-busy "$(awk -v d="/dev/${CARD}1" '$1 == d { print $2 }' /proc/mounts | tr '\n' ' ' | sed 's/ $//')"
  if sha256sum < "/dev/$CARD" | cmp -s - /tmp/card-before; then report card-while-busy same; else report card-while-busy changed; fi
  # The notice asks to quit and start again.
  QUIT_AS=first-quit quit_corvane
  kill "$sitter"
  wait "$sitter" 2>/dev/null
  start_corvane
  shot again
  type_file_name /results/restore.bin
  press "$RESTORE"
  boxes_until_eject restore 150
  report mounted-after "$(awk -v d="/dev/${CARD}1" '$1 == d { print $2 }' /proc/mounts | tr '\n' ' ')"
  quit_corvane
}

# A backup onto the name of an old image, from a card with a bad sector: in
# the guest, the same steps as any backup.
case_read_error() {
  case_backup "$@"
}

# The reader pulled out by the host (on "@@mark pull") once the job has
# moved 4 MiB.
case_pull() {
  local job=$1
  shift
  begin "$@"
  if [ "$job" = backup ]; then
    type_file_name /results/card.bin
    press "$BACKUP"
    await_traffic read 8192 || die "the backup did not read the card"
  else
    type_file_name /results/restore.bin
    press "$RESTORE"
    await_box 60 && { report "$job-0" "$BOX_TITLE"; shot "$job-0"; answer Return; }
    await_traffic write 8192 || die "the restore did not write the card"
  fi
  mark pull
  await_gone "$CARD" || die "the reader did not leave"
  boxes_until_eject "$job" 120
  report files "$(user_files)"
  quit_corvane
}

# Two removable disks: a USB stick that enumerates first, then the card.
# The card is chosen, then the host pulls the stick ("@@mark pull-stick"),
# then the image is restored.
case_renumber() {
  begin "$@"
  type_file_name /results/restore.bin
  tab_to "combo box 1"
  keys Down
  sleep 1
  shot chosen
  local stick
  stick=$(disk_on_port 1)
  mark pull-stick
  await_gone "$stick" || die "the stick did not leave"
  report after-pull "$(ls /sys/block | grep -v loop | tr '\n' ' ')"
  press "$RESTORE"
  boxes_until_eject restore 150
  quit_corvane
}

# What the backend reads, captured for tests/platform/captured_view_test.cpp:
# the disks as they are, then with the card's partition mounted.
case_capture() {
  await_disks "$@"
  local capture="$here/../capture-view.sh"
  sh "$capture" /results/captured/reader-hd-virtio || die "capture failed"
  mkdir -p /mnt/card
  mount "/dev/${CARD}1" /mnt/card || die "the card's partition would not mount"
  sh "$capture" /results/captured/mounted-card || die "capture failed"
  umount /mnt/card
}

# ---- a desktop user, no root: the card through udisks2 and polkit ----------

# The desktop's disk stack as a desktop runs it: the system bus, udev with
# its database filled, polkit and udisks2; dbus-monitor writes down every
# call made on udisks2.
start_disk_stack() {
  mkdir -p /run/dbus /run/udev /etc/polkit-1/rules.d
  # The guest's root is a chroot: systemd's tools would do nothing there.
  export SYSTEMD_IGNORE_CHROOT=1
  dbus-daemon --system --fork > /tmp/system-bus.log 2>&1 || die "no system bus: $(cat /tmp/system-bus.log)"
  /lib/systemd/systemd-udevd --daemon > /tmp/udevd.log 2>&1 || die "no udevd"
  udevadm trigger --action=add
  udevadm settle --timeout=120 || die "udev did not settle"
  report udev-entries "$(ls /run/udev/data | grep -c '^b')"
  dbus-monitor --system "type='method_call',destination='org.freedesktop.UDisks2'" "type='error'" \
    > /tmp/udisks-calls.log 2>&1 &
  /usr/lib/polkit-1/polkitd --no-debug > /tmp/polkitd.log 2>&1 &
  /usr/libexec/udisks2/udisksd --no-debug > /tmp/udisksd.log 2>&1 &
  local i
  for i in $(seq 300); do
    dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 /org/freedesktop/UDisks2/Manager \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.UDisks2.Manager string:Version \
      > /dev/null 2>&1 && break
    sleep 0.2
  done
  [ "$i" -lt 300 ] || die "udisks2 did not come up: $(tail -n 5 /tmp/udisksd.log)"
  for i in $(seq 100); do
    dbus-send --system --print-reply --dest=org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority \
      org.freedesktop.DBus.Peer.Ping > /dev/null 2>&1 && return 0
    sleep 0.2
  done
  die "polkit did not come up: $(tail -n 5 /tmp/polkitd.log)"
}

# The desktop's user: not root, not in the disk group.
add_desktop_user() {
  echo "cvuser:x:1500:1500:Corvane's user:/tmp/cvhome:/bin/sh" >> /etc/passwd
  echo "cvuser:x:1500:" >> /etc/group
  mkdir -p /tmp/cvhome
  chown 1500:1500 /tmp/cvhome
  : >> /results/report
  chmod 666 /results/report
  mkdir -p /results/screens
  chmod 777 /results /results/screens
}

# The polkit rule for that user: every udisks2 action allowed, or opening a
# device refused (ejecting still allowed).
polkit_rule() {
  local open=YES
  [ "$1" = deny ] && open=NO
  cat > /etc/polkit-1/rules.d/50-corvane-test.rules <<RULE
polkit.addRule(function(action, subject) {
  if (subject.user != "cvuser" || action.id.indexOf("org.freedesktop.udisks2.") != 0) return polkit.Result.NOT_HANDLED;
  if (action.id.indexOf("org.freedesktop.udisks2.open-device") == 0) return polkit.Result.$open;
  return polkit.Result.YES;
});
RULE
  # polkitd reads the rules again when the folder changes.
  sleep 3
}

# A shell as that user, with the guest's functions and the session of the
# first call (X, the session bus, the accessibility bus).
as_user() {
  setpriv --reuid=1500 --regid=1500 --clear-groups \
    env HOME=/tmp/cvhome USER=cvuser LOGNAME=cvuser PATH="$PATH" LANG=C.UTF-8 \
    CORVANE="$CORVANE" CORVANE_EXEC="$CORVANE_EXEC" LIB="$LIB" CARD_PORT="$CARD_PORT" \
    sh -c '. "$LIB"; . "$(dirname "$LIB")/cases.sh"
           [ -s "$HOME/session-bus" ] && export DBUS_SESSION_BUS_ADDRESS="$(cat "$HOME/session-bus")"
           '"$*"
}

opens() { grep -c 'member=OpenDevice' /tmp/udisks-calls.log; }

# One job as the user: corvane started, the list looked at, the job run to
# the eject notice, corvane quit. $1 backup or restore, $2 the image, $3 the
# name of the step in the report; $4 the drive to choose (Down presses).
user_job() {
  start_corvane
  shot "$3-start"
  report "$3-opens-before" "$(opens)"
  type_file_name "$2"
  if [ "${4:-0}" -gt 0 ]; then
    tab_to "combo box 1"
    local n
    for n in $(seq "$4"); do keys Down; done
    sleep 1
  fi
  if [ "$1" = backup ]; then press "$BACKUP"; else press "$RESTORE"; fi
  boxes_until_eject "$3" 300
  report "$3-files" "$(user_files)"
  QUIT_AS="$3-quit" quit_corvane
  report "$3-opens-after" "$(opens)"
}

# Refused first: a backup and a restore of the first card fail and leave it
# (and the old image) as they were. Then allowed: a backup of the first card,
# which is ejected, and a restore onto the second, then the only one listed.
case_udisks() {
  await_disks "$@"
  start_disk_stack
  add_desktop_user
  report user "$(as_user id)"
  report resolve "$(gdbus call --system --dest org.freedesktop.UDisks2 --object-path /org/freedesktop/UDisks2/Manager \
    --method org.freedesktop.UDisks2.Manager.ResolveDevice "{'path': <'/dev/$CARD'>}" "{}" 2>&1)"
  as_user 'start_x; echo "$DBUS_SESSION_BUS_ADDRESS" > "$HOME/session-bus"'
  polkit_rule deny
  # What corvane-probe tells this user about the card, refused and allowed.
  report probe-denied "$(as_user "$(dirname "$CORVANE")/tools/corvane-probe" | grep 'a job opens it' | tr '\n' ',')"
  as_user user_job backup /results/card.bin denied-backup
  as_user user_job restore /results/restore.bin denied-restore
  cp /results/card.bin /results/denied.bin
  polkit_rule allow
  report probe-allowed "$(as_user "$(dirname "$CORVANE")/tools/corvane-probe" | grep 'a job opens it' | tr '\n' ',')"
  as_user user_job backup /results/card.bin backup
  as_user user_job restore /results/restore2.bin restore
  # Each OpenDevice call: the object, then the mode.
  awk '/member=OpenDevice/ { split($0, f, "path="); split(f[2], p, ";"); path = p[1]; getline; print path, $2 }' \
    /tmp/udisks-calls.log | tr -d '"' | tr '\n' ',' > /tmp/opens
  report opened "$(cat /tmp/opens)"
  report errors "$(grep -A1 '^error' /tmp/udisks-calls.log | grep string | tr -s ' ' | tr '\n' ',')"
  report other-calls "$(grep -o 'member=[A-Za-z]*' /tmp/udisks-calls.log | sort | uniq -c | tr -s ' ' | tr '\n' ',')"
  cp /tmp/udisksd.log /tmp/polkitd.log /tmp/udisks-calls.log /results/ 2>/dev/null
}

# ---- the card as the desktop leaves it: mounted ------------------------------

# The mount points of a node, one line each.
mounts_of() { awk -v d="$1" '$1 == d { print $2 }' /proc/mounts; }

# An automounter as a file manager runs one: every new partition of the disk
# $1, as udev announces it, mounted through udisks2 as the desktop's user.
# Each one mounted is written to /tmp/automounted.
automount() {
  udevadm monitor --udev --subsystem-match=block 2>/dev/null | while read -r _ _ action devpath _; do
    [ "$action" = add ] || continue
    local n=${devpath##*/}
    case "$n" in "$1"[0-9]*) ;; *) continue ;; esac
    as_user "udisksctl mount --no-user-interaction -b /dev/$n" >> /tmp/automount.log 2>&1 && echo "$n" >> /tmp/automounted
  done
}

# A job as the user that the card's use refuses: the boxes up to the in-use
# notice (the overwrite question first), the files then, corvane quit.
user_refused() {
  start_corvane
  shot "$3-start"
  type_file_name "$2"
  if [ "$1" = backup ]; then press "$BACKUP"; else press "$RESTORE"; fi
  expect_box "$3-1" 60
  expect_box "$3-2" 60
  report "$3-files" "$(user_files)"
  QUIT_AS="$3-quit" quit_corvane
}

# The desktop's user and disk stack; the first card's partition mounted as a
# file manager mounts it (udisksctl mount). A process of the user's sits in
# its folder: CF -> IMG onto an old image is refused as in use. It leaves:
# CF -> IMG unmounts the card and backs it up. The second card, its two
# partitions mounted by an automounter that mounts every new partition:
# IMG -> CF from an image of another partition table.
case_desktop() {
  await_disks "$@"
  local a b sitter n
  a=$(disk_on_port "$1")
  b=$(disk_on_port "$2")
  start_disk_stack
  add_desktop_user
  polkit_rule allow
  as_user 'start_x; echo "$DBUS_SESSION_BUS_ADDRESS" > "$HOME/session-bus"'
  as_user "udisksctl mount --no-user-interaction -b /dev/${a}1" > /tmp/mount.log 2>&1 ||
    die "udisksctl could not mount ${a}1: $(cat /tmp/mount.log)"
  report mounted-a "$(mounts_of "/dev/${a}1")"
  rm -f /tmp/sitter
  as_user "cd '$(mounts_of "/dev/${a}1" | head -n 1)' && echo \$\$ > /tmp/sitter && exec sleep 600" &
  for n in $(seq 50); do [ -s /tmp/sitter ] && break; sleep 0.2; done
  sitter=$(cat /tmp/sitter)
  [ -n "$sitter" ] || die "the user's process never sat in the card's folder"
  as_user user_refused backup /results/card.bin busy
  cp /results/card.bin /results/busy.bin
  report mounted-a-while-busy "$(mounts_of "/dev/${a}1")"
  kill "$sitter"
  for n in $(seq 50); do kill -0 "$sitter" 2>/dev/null || break; sleep 0.2; done
  as_user user_job backup /results/card.bin backup
  report mounted-a-after "$(mounts_of "/dev/${a}1")"

  # The automounter mounts both partitions as they are announced.
  : > /tmp/automounted
  automount "$b" &
  sleep 2
  udevadm trigger --action=add --sysname-match="${b}[0-9]*"
  for n in $(seq 150); do [ -n "$(mounts_of "/dev/${b}1")" ] && [ -n "$(mounts_of "/dev/${b}2")" ] && break; sleep 0.2; done
  report mounted-b "$(mounts_of "/dev/${b}1") $(mounts_of "/dev/${b}2")"
  report automounted-before "$(tr '\n' ' ' < /tmp/automounted)"
  as_user user_job restore /results/restore.bin restore
  sleep 3
  report automounted "$(tr '\n' ' ' < /tmp/automounted)"
  report mounted-b-after "$(grep -c "^/dev/$b" /proc/mounts)"
  report unmounts "$(grep -c 'member=Unmount' /tmp/udisks-calls.log)"
  report forced "$(grep -c '"force"' /tmp/udisks-calls.log)"
  cp /tmp/udisksd.log /tmp/udisks-calls.log /tmp/automount.log /results/ 2>/dev/null || true
}

# ---- compressed images -------------------------------------------------------

# Two cards: the first listed (D:) restored from a .img.zst, and ejected; then
# corvane started again, and the other card, the only one listed now, backed
# up into a .img.zst.
case_compressed() {
  begin "$@"
  type_file_name /results/restore.img.zst
  press "$RESTORE"
  boxes_until_eject restore 150
  quit_corvane
  start_corvane
  shot second-start
  type_file_name /results/card.img.zst
  press "$BACKUP"
  boxes_until_eject backup 150
  report files "$(user_files)"
  QUIT_AS=quit2 quit_corvane
  # The third card, smaller than its image by the image's empty end.
  start_corvane
  type_file_name /results/tail.img
  press "$RESTORE"
  boxes_until_eject tail 150
  QUIT_AS=quit3 quit_corvane
}

# ---- the Debian package: installed, used by a desktop user, removed --------

# The menu entry's command line without its field codes (%f, %U, ...), which
# a launcher fills in or drops.
menu_command() {
  sed -n 's/^Exec=//p' "$1" | head -n 1 | sed 's/ *%[fFuUdDnNickvm]//g'
}

# A path as dpkg prints it, without "./" in front or "/" behind ("/." is /).
dpkg_path() { sed 's|^\./|/|; s|^/\.$|/|; s|\(.\)/$|\1|'; }

# The package ($1, a .deb) installed with dpkg -i; the first card backed up
# and the second restored by the desktop user through udisks2, corvane
# started each time from the menu entry's command line, its About box looked
# at; then dpkg -r. The paths dpkg -L listed go to /results/listed, those of
# them still there after the removal that were not there before the
# install to the report as "left".
case_package() {
  local deb=$1
  shift
  await_disks "$@"
  [ -r "$deb" ] || die "no package at $deb"
  report before "$(dpkg-query -W -f='${Status}' corvane 2>&1)"
  dpkg-deb -c "$deb" | awk '{ print $6 }' | dpkg_path | while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then echo "$p"; fi
  done > /tmp/had-before
  # man-db's trigger indexes every manual page of the machine again: minutes
  # over the shared root under emulation, and nothing of this package's.
  # Off in the guest's overlay, as man-db/auto-update=false leaves it; the
  # icon cache's and the menus' triggers run.
  rm -f /var/lib/man-db/auto-update
  dpkg -i "$deb" > /results/dpkg-install.log 2>&1 || die "dpkg -i failed: $(tail -n 5 /results/dpkg-install.log)"
  report installed "$(dpkg-query -W -f='${Status} ${Version}' corvane)"
  dpkg -L corvane | dpkg_path > /results/listed
  local entry=/usr/share/applications/corvane.desktop
  [ -r "$entry" ] || die "the package installed no $entry"
  CORVANE_EXEC=$(menu_command "$entry")
  [ -n "$CORVANE_EXEC" ] || die "$entry has no Exec line"
  report exec "$CORVANE_EXEC"

  start_disk_stack
  add_desktop_user
  polkit_rule allow
  as_user 'start_x; echo "$DBUS_SESSION_BUS_ADDRESS" > "$HOME/session-bus"'
  as_user package_session
  awk '/member=OpenDevice/ { split($0, f, "path="); split(f[2], p, ";"); path = p[1]; getline; print path, $2 }' \
    /tmp/udisks-calls.log | tr -d '"' | tr '\n' ',' > /tmp/opens
  report opened "$(cat /tmp/opens)"

  dpkg -r corvane > /results/dpkg-remove.log 2>&1
  report removed "exit $?"
  report after "$(dpkg-query -W -f='${Status}' corvane 2>&1)"
  local p left=
  while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then grep -qxF "$p" /tmp/had-before || left="$left$p "; fi
  done < /results/listed
  report left "$left"
}

# The user's half: the program as the menu starts it, which file it runs,
# its About box, then a backup of the first card and, started again, a
# restore onto the second.
package_session() {
  start_corvane
  report program "$(readlink "/proc/$CORVANE_PID/exe")"
  shot start
  about_box about
  # The box leaves the focus on the button it was opened from.
  tab_to "text 1"
  type_file_name /results/card.bin
  press "$BACKUP"
  boxes_until_eject backup 300
  QUIT_AS=backup-quit quit_corvane
  user_job restore /results/restore.bin restore
}
