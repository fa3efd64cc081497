#!/usr/bin/env bash
# Builds the guest the machine tests boot: Debian's own kernel and a small
# busybox initramfs with the modules the rig needs.
#
#   tests/vm/build-guest.sh <folder>
#
# The kernel package is the one linux-image-amd64 depends on, fetched with
# apt-get download and unpacked beside the guest: nothing is installed on
# this machine. <folder> receives vmlinuz, initramfs.gz and kernel-release.
# Run again, it reuses the downloaded package and only rebuilds what is out
# of date.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in apt-get apt-cache dpkg-deb depmod cpio gzip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
busybox=/bin/busybox
if ! [ -x "$busybox" ] || ! (ldd "$busybox" 2>&1 || true) | grep -qi "not a dynamic"; then
  echo "a statically linked busybox is missing: run scripts/install-deps.sh (busybox-static)" >&2
  exit 1
fi

# The kernel package: the newest one that linux-image-amd64 names.
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
[ -n "$package" ] || { echo "apt-cache names no kernel package for linux-image-amd64 (apt-get update?)" >&2; exit 1; }
deb=$(ls "$out"/"$package"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  (cd "$out" && apt-get download -qq "$package" 2>&1 | grep -v "^W: Download is performed unsandboxed" || true)
  deb=$(ls "$out"/"$package"_*.deb 2>/dev/null | head -n 1 || true)
  [ -n "$deb" ] || { echo "apt-get download $package fetched nothing" >&2; exit 1; }
fi

tree=$out/kernel-tree
if [ ! -e "$tree/.unpacked" ] || [ "$deb" -nt "$tree/.unpacked" ]; then
  rm -rf "$tree"
  dpkg-deb -x "$deb" "$tree"
  touch "$tree/.unpacked"
fi
release=$(ls "$tree/lib/modules" | head -n 1)
moddir=$tree/lib/modules/$release
# The package ships no modules.dep.
[ -e "$moddir/modules.dep" ] || depmod -b "$tree" "$release"

# What the rig needs: virtio and 9p to reach the host's files, overlay for a
# writable root, the USB card reader path (xhci, usb-storage, uas, sd, sg),
# the file systems a card carries, and loop.
wanted=(virtio_pci virtio_blk 9pnet_virtio 9p overlay xhci_pci usb_storage uas sd_mod sg
        crc32c_generic ext4 nls_cp437 nls_iso8859_1 nls_ascii vfat loop)

# modules.dep lists every module a module needs, the deepest last: loaded
# in reverse order, each one finds what it needs already there.
path_of() {
  local name=${1//_/[-_]}
  awk -F: -v re="/${name}\\.ko(\\.[gx]z|\\.zst)?$" '$1 ~ re { print $1; exit }' "$moddir/modules.dep"
}
order=()
seen=" "
add() {
  case "$seen" in *" $1 "*) return ;; esac
  seen="$seen$1 "
  order+=("$1")
}
for name in "${wanted[@]}"; do
  mod=$(path_of "$name")
  [ -n "$mod" ] || { echo "the kernel $release has no module $name" >&2; exit 1; }
  deps=$(awk -F': ' -v m="$mod" '$1 == m { print $2 }' "$moddir/modules.dep")
  reversed=$(echo $deps | tr ' ' '\n' | tac)
  for d in $reversed; do add "$d"; done
  add "$mod"
done

stamp=$out/initramfs.gz
inputs=("$here/guest/init" "$deb" "$0")
fresh=1
[ -e "$stamp" ] || fresh=0
for f in "${inputs[@]}"; do [ "$f" -nt "$stamp" ] 2>/dev/null && fresh=0; done
if [ "$fresh" = 0 ]; then
  root=$(mktemp -d "$out/initramfs.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root"/{bin,dev,proc,sys,modules,host,rw,newroot}
  cp "$busybox" "$root/bin/busybox"
  ln -s busybox "$root/bin/sh"
  cp "$here/guest/init" "$root/init"
  chmod 755 "$root/init"
  : > "$root/modules/order"
  for mod in "${order[@]}"; do
    base=$(basename "$mod")
    case "$base" in
      *.xz) xz -dc "$moddir/$mod" > "$root/modules/${base%.xz}"; base=${base%.xz} ;;
      *.zst) zstd -qdc "$moddir/$mod" > "$root/modules/${base%.zst}"; base=${base%.zst} ;;
      *.gz) gzip -dc "$moddir/$mod" > "$root/modules/${base%.gz}"; base=${base%.gz} ;;
      *) cp "$moddir/$mod" "$root/modules/$base" ;;
    esac
    echo "$base" >> "$root/modules/order"
  done
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$stamp.new"
  mv "$stamp.new" "$stamp"
  rm -rf "$root"
  trap - EXIT
fi
cp "$tree/boot/vmlinuz-$release" "$out/vmlinuz"
echo "$release" > "$out/kernel-release"
