#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets: small images made by the
# standard tools from a 3 KiB sample, one folder per format, and the crafted
# headers the unit tests build (crafted_seeds, from the fuzz tree). The
# corpus is kept in the tree; run this only to make it again.
#   fuzz/make-corpus.sh <fuzz build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# What a card's first sectors hold: zeros, text, and bytes that do not
# compress.
{ head -c 1024 /dev/zero; seq 1 400 | tr '\n' ' ' | head -c 1024; head -c 1024 /dev/urandom; } > sample.img
head -c 65536 /dev/zero > zeros.img
head -c 1500 sample.img > a.img
tail -c +1501 sample.img > b.img

mkdir -p "$corpus"/{raw,gzip,xz,zstd,bzip2,zip}

gzip -9 -c sample.img > "$corpus/gzip/sample.img.gz"
gzip -1 -n -c zeros.img > "$corpus/gzip/zeros.img.gz"
{ gzip -c a.img; gzip -1 -c b.img; } > "$corpus/gzip/two-members.img.gz"
gzip -c < sample.img > "$corpus/gzip/no-name.img.gz"

xz -c sample.img > "$corpus/xz/sample.img.xz"
xz -T2 --block-size=1024 -c sample.img > "$corpus/xz/blocks.img.xz"
{ xz -c a.img; xz --check=sha256 -c b.img; } > "$corpus/xz/two-streams.img.xz"
{ xz --check=none -c sample.img; head -c 8 /dev/zero; } > "$corpus/xz/padded.img.xz"
xz -c zeros.img > "$corpus/xz/zeros.img.xz"

zstd -q -c sample.img > "$corpus/zstd/sample.img.zst"
zstd -q -c < sample.img > "$corpus/zstd/no-size.img.zst"
{ zstd -q --no-check -c a.img; zstd -q -c b.img; } > "$corpus/zstd/two-frames.img.zst"
zstd -q -19 -c zeros.img > "$corpus/zstd/zeros.img.zst"
# A skippable frame (magic 0x184D2A50, length 4) before a frame.
{ printf '\x50\x2a\x4d\x18\x04\x00\x00\x00skip'; zstd -q -c a.img; } > "$corpus/zstd/skippable.img.zst"

bzip2 -9 -c sample.img > "$corpus/bzip2/sample.img.bz2"
{ bzip2 -c a.img; bzip2 -1 -c b.img; } > "$corpus/bzip2/two-streams.img.bz2"
bzip2 -c zeros.img > "$corpus/bzip2/zeros.img.bz2"

zip -q -X "$corpus/zip/deflated.zip" sample.img
zip -q -X -0 "$corpus/zip/stored.zip" sample.img
zip -q -X - - < sample.img > "$corpus/zip/streamed.zip"
zip -q -X -fz "$corpus/zip/zip64-by-zip.zip" sample.img
mkdir -p folder && cp a.img folder/ && zip -q -X -r "$corpus/zip/in-folder.zip" folder
zip -q -X "$corpus/zip/two-files.zip" a.img b.img
echo "a card" | zip -q -X -z "$corpus/zip/commented.zip" a.img

# Raw: runs of one byte value (see image_reader_fuzz.cpp): 64 KiB of zeros,
# 17 bytes of 'A', 64 KiB of zeros; and one run across a piece's end.
printf '\x07\xff\xff\x00\x10\x00\x41\xff\xff\x00' > "$corpus/raw/holes"
printf '\x81\xfe\xff\x00\x03\x00\x55\x00\x10\x00' > "$corpus/raw/odd-requests"
cp sample.img "$corpus/raw/sample"

"$build/crafted_seeds" "$corpus"
