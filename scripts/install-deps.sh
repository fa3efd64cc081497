#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine lacks. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev
  zlib1g-dev
  # the image streams' libraries, and the tools their tests check them against
  libzstd-dev liblzma-dev libbz2-dev
  gzip xz-utils zstd bzip2 zip
  # the image readers' fuzz targets (fuzz/): clang with libFuzzer and its
  # sanitizers
  clang-14 libclang-rt-14-dev
  qt6-base-dev libgl-dev qt6-translations-l10n
  # Qt's Wayland platform, and a headless Wayland compositor for the tests
  # that run the program on it
  qt6-wayland weston
  # sd-bus, through which an ordinary user's job asks udisks2 for the card;
  # the disk service and polkit themselves, for the machine tests (udisks2
  # ejects with eject(1), which it only recommends)
  libsystemd-dev udisks2 polkitd eject
  fonts-dejavu-core fonts-noto-cjk
  xvfb xauth xdotool imagemagick
  desktop-file-utils
  e2fsprogs dosfstools util-linux
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev
  wine wine64 fonts-wine locales
  # the machine tests (tests/vm): QEMU, the guest's initramfs, and the
  # accessibility bus through which they read what the dialog shows
  qemu-system-x86 busybox-static kmod cpio
  # the Debian package (scripts/package.sh) and its checks
  git dpkg-dev debhelper lintian appstream
  dbus-daemon at-spi2-core python3-pyatspi gir1.2-atspi-2.0
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Corvane.exe's libzstd, liblzma and libbz2 are built from Debian's source
# packages (scripts/build-windows-codecs.sh): a deb-src entry of our own, on
# the mirror and release the machine already uses.
src_list=/etc/apt/sources.list.d/corvane-src.sources
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=$(find /etc/apt/sources.list.d -name '*.sources' ! -name "$(basename "$src_list")" -exec cat {} + 2>/dev/null |
  sed -n 's|^URIs:[[:space:]]*\([^[:space:]]*/debian\)/\?$|\1|p;T;q' || true)
[ -n "$mirror" ] || mirror=$(sed -n "s|^deb[[:space:]]\+\([^[:space:]]*/debian\)/\?[[:space:]]\+${codename}[[:space:]].*|\1|p;T;q" \
  /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
src_entry="Types: deb-src
URIs: $mirror
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
# The index is fetched when the entry is new or was never read.
if [ "$(cat "$src_list" 2>/dev/null)" != "$src_entry" ] ||
  ! compgen -G "/var/lib/apt/lists/*_dists_${codename}_main_source_Sources*" >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "$src_entry" | $sudo tee "$src_list" >/dev/null
  $sudo apt-get update -qq
fi

# Wine takes its language from the locale, so the Windows build's tests and
# pictures need both locales to exist.
for locale in en_US ja_JP; do
  if ! locale -a 2>/dev/null | grep -qx "$locale.utf8"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  fi
done
