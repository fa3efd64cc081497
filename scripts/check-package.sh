#!/usr/bin/env bash
# Checks a built corvane .deb beyond lintian:
#   scripts/check-package.sh <corvane_<version>_<arch>.deb>
# - its version is the project's (CMakeLists.txt);
# - it holds exactly the files it should: the two programs, the desktop
#   entry, the AppStream metadata, the icons, the manual pages and the
#   documentation Debian asks for; no tests, benchmarks or tools;
# - the desktop entry and the metadata it installs pass desktop-file-validate
#   and appstreamcli validate and validate-tree (pedantic, without the
#   network);
# - the packaged corvane-probe runs;
# - dpkg installs it into an empty root of its own (no root needed, nothing
#   on this machine changes) and dpkg -r removes every file dpkg -L listed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

version=$(sed -n 's/^project(Corvane VERSION \([0-9][0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"

expected="./usr/bin/corvane
./usr/bin/corvane-probe
./usr/share/applications/corvane.desktop
./usr/share/doc/corvane/changelog.gz
./usr/share/doc/corvane/copyright"
for size in 16 22 24 32 48 64 128 256; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/corvane.png"
done
expected+="
./usr/share/man/man1/corvane-probe.1.gz
./usr/share/man/man1/corvane.1.gz
./usr/share/metainfo/org.corvane.corvane.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$files" != "$(sort <<<"$expected")" ]; then
  diff <(sort <<<"$expected") <(echo "$files") >&2 || true
  fail "the package's files are not the expected ones (< expected, > packaged)"
fi

dpkg-deb -x "$deb" "$work/tree"
desktop-file-validate "$work/tree/usr/share/applications/corvane.desktop"
appstreamcli validate --pedantic --no-net --explain "$work/tree/usr/share/metainfo/org.corvane.corvane.metainfo.xml"
# The metadata, the desktop entry it launches and the icons, as installed together.
appstreamcli validate-tree --pedantic --no-net --explain "$work/tree"
grep -qx 'Exec=corvane' "$work/tree/usr/share/applications/corvane.desktop" || fail "the menu entry does not start corvane"

"$work/tree/usr/bin/corvane-probe" >"$work/probe.txt" || fail "the packaged corvane-probe failed"
grep -q '^Physical drives' "$work/probe.txt" || fail "the packaged corvane-probe printed no report"

# Installed and removed by dpkg in a root of its own. The package has no
# maintainer scripts to run there (the icon cache and the menus follow
# through dpkg's triggers).
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
mydpkg() { dpkg --force-not-root --force-depends --force-script-chrootless --admindir="$root/var/lib/dpkg" --instdir="$root" "$@"; }
mydpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
listed=$(dpkg-query --admindir="$root/var/lib/dpkg" -L corvane)
missing=0
while read -r path; do
  [ -e "$root$path" ] || { echo "listed but not installed: $path" >&2; missing=1; }
done <<<"$listed"
[ $missing -eq 0 ] || fail "dpkg -L lists files that were not installed"
mydpkg -r corvane >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
left=0
while read -r path; do
  if [ -f "$root$path" ] || [ -L "$root$path" ]; then
    echo "left behind: $path" >&2
    left=1
  fi
done <<<"$listed"
[ $left -eq 0 ] || fail "dpkg -r left files behind"
# Nothing but dpkg's own database may remain.
extra=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg' \
          -not -path './var/lib/dpkg/*' | sort)
[ -z "$extra" ] || { echo "$extra" >&2; fail "dpkg -r left these behind"; }
echo "check-package: $deb: $(wc -l <<<"$files") files, version $version, validators clean, installs and removes cleanly"
