#!/usr/bin/env bash
# Builds the Debian package corvane from a clean clone of the committed tree
# (HEAD; changes not committed are not in it), checks it with lintian and
# prints the .deb's path as the last line:
#   scripts/package.sh
# Installs what is missing first. The build uses a compiler launcher such as
# ccache only when the environment names one (CMAKE_CXX_COMPILER_LAUNCHER and
# CMAKE_C_COMPILER_LAUNCHER, read by CMake itself).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${CORVANE_BUILD_ROOT:-$here/build}/package

"$here/scripts/install-deps.sh" >&2

# The project's version is the one source; the changelog must agree (the
# test version.package_files says so too, and so does the .deb below).
version=$(sed -n 's/^project(Corvane VERSION \([0-9][0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in project() of CMakeLists.txt" >&2; exit 1; }
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
  echo "note: changes not committed are not in the package" >&2
fi

# The same folder every time, so that a compiler cache sees the same paths.
rm -rf "$out"
mkdir -p "$out"
src=$out/corvane-$version
git clone --quiet --no-checkout "$here" "$src"
git -C "$src" checkout --quiet --detach "$(git -C "$here" rev-parse HEAD)"

changelog=$(cd "$src" && dpkg-parsechangelog -S Version)
if [ "$changelog" != "$version" ]; then
  echo "debian/changelog is at $changelog, CMakeLists.txt at $version" >&2
  exit 1
fi

# The source package too, so that lintian sees debian/ as a whole.
(cd "$out" && dpkg-source --build "corvane-$version") >"$out/source.log" 2>&1 ||
  { cat "$out/source.log" >&2; exit 1; }

jobs=${CORVANE_PACKAGE_JOBS:-$(nproc)}
start=$SECONDS
(cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} parallel=$jobs" dpkg-buildpackage -us -uc -b) \
  >"$out/build.log" 2>&1 || { tail -n 60 "$out/build.log" >&2; echo "dpkg-buildpackage failed: $out/build.log" >&2; exit 1; }
echo "dpkg-buildpackage took $((SECONDS - start)) s (log: $out/build.log)" >&2

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$out/corvane_${version}_${arch}.deb
[ -f "$deb" ] || { echo "no $deb" >&2; exit 1; }
packaged=$(dpkg-deb -f "$deb" Version)
if [ "$packaged" != "$version" ]; then
  echo "$deb is version $packaged, the project $version" >&2
  exit 1
fi

# No error and no warning, pedantic tags included; what is overridden is
# listed with its reason in debian/*lintian-overrides.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
  "$out/corvane_$version.dsc" "$out/corvane_${version}_${arch}.changes" >&2

echo "$deb"
