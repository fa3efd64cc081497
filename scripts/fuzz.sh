#!/usr/bin/env bash
# Builds the image readers' fuzz targets (fuzz/, with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time from its seed corpus in fuzz/corpus. Fails on any crash,
# leak, hang or broken promise of a reader; what failed is kept in
# <build folder>/artifacts. New inputs the runs find go to the build
# folder, never into the tree.
#   scripts/fuzz.sh [build folder] (default build/fuzz)
#   FUZZ_SECONDS=30 (each target), FUZZ_TARGETS="raw gzip xz zstd bzip2 zip"
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/fuzz}
seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-raw gzip xz zstd bzip2 zip}

CC=clang-14 CXX=clang++-14 cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# A small quarantine: the readers take and give back megabyte buffers on
# every run, and a large one makes each run slower several times over
# while a use after free is still caught for the recent ones.
export ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
failed=()
for t in $targets; do
  units=$build/units/$t
  mkdir -p "$units"
  log=$build/fuzz_$t.log
  echo "== fuzz $t (${seconds} s)"
  if "$build/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$units" "$here/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|DONE' "$log" || true
  else
    grep -E 'ERROR|runtime error|finding|SUMMARY|Test unit written' "$log" | head -20 || true
    echo "fuzz $t failed: see $log"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]}"
  exit 1
fi
