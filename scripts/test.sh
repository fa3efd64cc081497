#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: a plain
# build, then the same tests under AddressSanitizer with UndefinedBehavior-
# Sanitizer, and under ThreadSanitizer; the image readers' fuzz targets for
# a bounded time; then Corvane.exe, cross-built with mingw-w64, and its
# tests under Wine, and the zip made of it; then the
# Debian package, built from a clean clone and checked (lintian, the desktop
# entry's and AppStream's validators, dpkg install and remove), and the
# package installed, used and removed on the real kernel (vm.package). The
# plain build's suite includes the machine tests (ctest label vm): corvane
# on Debian's kernel in QEMU.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${CORVANE_BUILD_ROOT:-$here/build}

"$here/scripts/install-deps.sh"

# The project's own builds treat every warning as an error; an ordinary
# build of the program only shows them.
run_suite() {
  local name=$1
  shift
  echo "== $name build"
  "$here/scripts/build.sh" "$out/$name" -DCORVANE_WERROR=ON "$@"
  echo "== $name tests"
  (cd "$out/$name" && ctest --output-on-failure --timeout 900 -j "$(nproc)")
}

# The plain suite is the build a user makes of the program (Release), with
# warnings as errors: it must build clean as well as pass.
run_suite release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp" \
  run_suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=thread
# The image readers on any bytes: each format's fuzz target for a bounded
# time (30 s each), from the seed corpora in fuzz/corpus.
echo "== fuzz"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} "$here/scripts/fuzz.sh" "$out/fuzz"
echo "== windows build"
"$here/scripts/build-windows.sh" "$out/windows" -DCORVANE_WERROR=ON
echo "== windows tests (Wine)"
(cd "$out/windows" && ctest --output-on-failure --timeout 900 -j "$(nproc)")
echo "== windows zip"
"$here/scripts/check-windows-zip.sh" "$out/windows"
echo "== debian package"
deb=$("$here/scripts/package.sh" | tail -n 1)
"$here/scripts/check-package.sh" "$deb"
# The package on the real kernel: installed in the guest the plain suite
# built (its setup case is not run again), used, removed.
echo "== debian package in the guest"
(cd "$out/release" && CORVANE_DEB="$deb" ctest --output-on-failure -R '^vm\.package$' -FS vm_guest)
echo "All test suites passed."
