#!/bin/sh
# Copies what Corvane's Linux backend reads about the disks of the running
# machine into a folder, as a tree the backend can be pointed at
# (LinuxRoots: <out>/sys/block, <out>/dev, <out>/mounts, <out>/swaps,
# <out>/udev):
#
#   tests/vm/capture-view.sh <out>
#
# For every entry of /sys/block: dev, removable, size, ro, diskseq,
# queue/logical_block_size, holders/ and slaves/ (as empty files), device/
# (a folder with the device's type, vendor, model, uevent, wwid and an SD
# card's cid, and where its link pointed) and each partition folder (dev,
# partition, start, size, ro, holders/); udev's record of each disk and
# partition (/run/udev/data/b<dev>) goes to <out>/udev. Sector 0 of each whole
# disk with a medium goes to <out>/dev/<name>.sector0, so that a test can
# stand a file in for the disk. links.txt says where the sysfs links pointed.
# The mount and swap tables are copied as they are. Plain sh: it runs in the
# machine tests' busybox guest as well as anywhere else.
set -eu
out=$1
mkdir -p "$out/sys/block" "$out/dev" "$out/udev"
: > "$out/links.txt"

copy_attrs() {  # <from> <to> <names...>
  local src=$1 dst=$2 a
  shift 2
  mkdir -p "$dst"
  for a in "$@"; do
    [ -f "$src/$a" ] || continue
    mkdir -p "$(dirname "$dst/$a")"
    cat "$src/$a" > "$dst/$a" 2>/dev/null || rm -f "$dst/$a"
  done
}

copy_names() {  # <from folder> <to folder>: its entries as empty files
  local e
  mkdir -p "$2"
  [ -d "$1" ] || return 0
  for e in "$1"/*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    : > "$2/$(basename "$e")"
  done
}

copy_udev() {  # <sysfs folder of a disk or partition>
  local dev
  dev=$(cat "$1/dev" 2>/dev/null) || return 0
  [ -f "/run/udev/data/b$dev" ] && cp "/run/udev/data/b$dev" "$out/udev/b$dev"
  return 0
}

for entry in /sys/block/*; do
  name=$(basename "$entry")
  to=$out/sys/block/$name
  copy_attrs "$entry" "$to" dev removable size ro diskseq queue/logical_block_size
  copy_names "$entry/holders" "$to/holders"
  copy_names "$entry/slaves" "$to/slaves"
  copy_udev "$entry"
  echo "$name -> $(readlink "$entry")" >> "$out/links.txt"
  if [ -e "$entry/device" ]; then
    copy_attrs "$entry/device" "$to/device" type vendor model uevent wwid cid
    # git keeps no empty folder: the link target keeps this one.
    readlink "$entry/device" > "$to/device/link-target"
    echo "$name/device -> $(readlink "$entry/device")" >> "$out/links.txt"
    size=$(cat "$entry/size")
    if [ "$size" -gt 0 ] && [ -b "/dev/$name" ]; then
      dd if="/dev/$name" of="$out/dev/$name.sector0" bs=512 count=1 2>/dev/null || rm -f "$out/dev/$name.sector0"
    fi
  fi
  for part in "$entry"/*; do
    [ -f "$part/partition" ] || continue
    pname=$(basename "$part")
    copy_attrs "$part" "$to/$pname" dev partition start size ro
    copy_names "$part/holders" "$to/$pname/holders"
    copy_udev "$part"
  done
done
cat /proc/self/mounts > "$out/mounts"
cat /proc/swaps > "$out/swaps"
