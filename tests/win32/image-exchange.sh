#!/usr/bin/env bash
# Images between Linux and Corvane.exe's workers, under Wine:
#   image-exchange.sh <win32_unit_tests.exe> <work folder> <corvane-image-copy>
# A card is made here and compressed by Debian's tools (card.bin.zst, .xz in
# blocks, .bz2, .gz) and by the Linux build (linux.img.zst, .xz, .gz); the
# Windows workers restore each onto a card file and back the card up as
# windows.img.zst, .xz, .gz and raw; the tools and the Linux build turn those
# back into the card, and the raw one must have kept its empty pieces as
# holes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "image-exchange: $*" >&2; exit 1; }
if [ $# -ne 3 ] || [ ! -x "$3" ]; then
  fail "usage: $0 <win32_unit_tests.exe> <work folder> <corvane-image-copy>" \
    "(scripts/build-windows.sh builds corvane-image-copy)"
fi
program=$(realpath "$1")
work=$2
copy=$(realpath "$3")

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cd "$work"
# About 6 MiB: empty stretches of whole 64 KiB pieces between data. (seq
# is cut short by head.)
set +o pipefail
{
  head -c 1M /dev/zero
  seq 1 200000 | head -c 1536K
  head -c 2M /dev/zero
  seq 7 7 2000000 | head -c 1M
  head -c 512K /dev/zero
  head -c 512 /dev/urandom
} >card.bin
set -o pipefail
zstd -q -c card.bin >card.bin.zst
xz -T2 --block-size=1MiB -c card.bin >card.bin.xz
bzip2 -c card.bin >card.bin.bz2
gzip -c card.bin >card.bin.gz
for ext in zst xz gz; do "$copy" card.bin linux.img.$ext; done

CORVANE_EXCHANGE_FOLDER="Z:$(echo "$work" | tr / '\\')" \
  "$here/wine-run.sh" "$program" --gtest_filter=ImagesFromLinux.*

zstd -q -d -c windows.img.zst | cmp - card.bin || fail "zstd -d: windows.img.zst is not the card"
xz -d -c windows.img.xz | cmp - card.bin || fail "xz -d: windows.img.xz is not the card"
gzip -d -c windows.img.gz | cmp - card.bin || fail "gzip -d: windows.img.gz is not the card"
cmp windows.img card.bin || fail "windows.img is not the card"
for ext in zst xz gz; do
  "$copy" windows.img.$ext back-$ext.bin || fail "the Linux build does not read windows.img.$ext"
  cmp back-$ext.bin card.bin || fail "the Linux build reads windows.img.$ext as another card"
done
# 3.5 MiB of the card are empty pieces: the raw image stores less than that.
allocated=$(($(stat -c %b windows.img) * $(stat -c %B windows.img)))
[ "$allocated" -lt $((3 * 1024 * 1024)) ] ||
  fail "windows.img takes $allocated bytes on disk: its empty pieces were written"
echo "image-exchange: Debian's .zst .xz .bz2 .gz and the Linux build's .zst .xz .gz restored;" \
  ".zst .xz .gz read back by both, raw with holes ($allocated of $(stat -c %s windows.img) bytes on disk)"
