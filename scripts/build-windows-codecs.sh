#!/usr/bin/env bash
# Cross-builds the compressed images' libraries for Corvane.exe - libzstd,
# liblzma and libbz2, static, from Debian's source packages (the deb-src entry
# scripts/install-deps.sh adds) - into <folder>/deps/prefix:
#   scripts/build-windows-codecs.sh <folder>
# Built once per folder: the prefix records the source packages it was built
# from, and this script's own checksum, and is kept while both stay the same.
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
deps=$build/deps
prefix=$deps/prefix
packages=(libzstd xz-utils bzip2)
host=x86_64-w64-mingw32
cc=$host-gcc-posix
ar=$host-ar
cflags=(-O2 -g0)

# The versions: the .dsc files apt would fetch, e.g. libzstd_1.5.4+dfsg2-5.dsc.
# Without a reachable archive, a prefix already built is used as it is.
wanted=$(apt-get source --print-uris -qq "${packages[@]}" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2 }' | sort || true)
recipe="built by build-windows-codecs.sh $(sha256sum "$0" | cut -c1-16)"
if [ -f "$prefix/sources" ] && [ "$(tail -1 "$prefix/sources")" = "$recipe" ] &&
  { [ -z "$wanted" ] || [ "$wanted" = "$(head -n -1 "$prefix/sources")" ]; }; then
  exit 0
fi
[ -n "$wanted" ] || { echo "build-windows-codecs: no source packages for ${packages[*]} (run scripts/install-deps.sh)" >&2; exit 1; }
[ "$(echo "$wanted" | wc -l)" -eq ${#packages[@]} ] || { echo "build-windows-codecs: apt offers: $wanted" >&2; exit 1; }

echo "Cross-building ${packages[*]} from Debian's sources into $prefix"
rm -rf "$deps"
mkdir -p "$deps/src" "$deps/work" "$prefix/include" "$prefix/lib"
(cd "$deps/src" && apt-get source -qq "${packages[@]}" >/dev/null)
src() { find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1; }
jobs=$(nproc)

# libzstd: its own makefile, the library only, with worker threads (the
# writer compresses on several).
zstd=$(src libzstd)
make -s -C "$zstd/lib" -j"$jobs" CC="$cc" AR="$ar" CFLAGS="${cflags[*]}" libzstd.a-mt >/dev/null
cp "$zstd/lib/libzstd.a" "$prefix/lib/"
cp "$zstd/lib/zstd.h" "$zstd/lib/zstd_errors.h" "$zstd/lib/zdict.h" "$prefix/include/"

# liblzma: xz's configure, without the programs, on Windows' own threads.
xz=$(src xz-utils)
mkdir -p "$deps/work/xz"
(cd "$deps/work/xz" &&
  "$xz/configure" -q --host=$host --prefix="$prefix" CC="$cc" CFLAGS="${cflags[*]}" \
    --disable-shared --enable-static --enable-threads=vista --disable-nls --disable-doc --disable-scripts \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links >/dev/null &&
  make -s -j"$jobs" -C src/liblzma >/dev/null && make -s -C src/liblzma install >/dev/null)

# libbz2: the library's seven files, as its makefile compiles them.
bzip2=$(src bzip2)
mkdir -p "$deps/work/bzip2"
for f in blocksort huffman crctable randtable compress decompress bzlib; do
  "$cc" "${cflags[@]}" -D_FILE_OFFSET_BITS=64 -c "$bzip2/$f.c" -o "$deps/work/bzip2/$f.o"
done
"$ar" rcs "$prefix/lib/libbz2.a" "$deps/work/bzip2"/*.o
cp "$bzip2/bzlib.h" "$prefix/include/"

printf '%s\n%s\n' "$wanted" "$recipe" >"$prefix/sources"
echo "Built from: $(echo "$wanted" | tr '\n' ' ')"
