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

# The card's partition mounted. First run: the in-use notice at start, and
# again at CF -> IMG; Quit, as the notice asks. Second run: the notice at
# start, then the partition unmounted and CF -> IMG pressed, with no Refresh
# between.
case_mounted() {
  await_disks "$@"
  mkdir -p /mnt/card
  mount -o ro "/dev/${CARD}1" /mnt/card || die "the card's partition would not mount"
  report mounted "$(grep "^/dev/${CARD}1 " /proc/mounts)"
  start_x
  start_corvane
  expect_box start-1 60
  focus_main
  type_file_name /results/card.bin
  press "$BACKUP"
  expect_box in-use-1 60
  report files-while-mounted "$(user_files)"
  QUIT_AS=first-quit quit_corvane

  start_corvane
  expect_box again-1 60
  umount /mnt/card || die "the card's partition would not unmount"
  focus_main
  shot unmounted
  type_file_name /results/card.bin
  press "$BACKUP"
  boxes_until_eject backup 150
  report files "$(user_files)"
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
