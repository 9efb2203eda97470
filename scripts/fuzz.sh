#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/<name>_fuzz.cpp) with clang into build-fuzz and
# runs each one for a bounded time.
#
#   scripts/fuzz.sh [seconds per target, default 60]
#
# Each target starts from its fixtures (tests/<name>/fuzz-regressions/, or the
# folder its source names in a "// Fixtures:" line) and keeps what it learns
# in build-fuzz/corpus/<target>/. An input that crashes a target is copied
# into its fixtures folder, where the test suite of that folder reads it from
# then on; the script then ends with status 1.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

# Optimised (-O2) for many runs a second; line tables only for the debug
# information, enough for the file and line of each frame in a report.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DKORVANE_FUZZ=ON -DKORVANE_BUILD_UI=OFF -DKORVANE_BUILD_TESTS=OFF -DKORVANE_HEADER_CHECKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null

targets=()
for source in "$root"/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" --target "${targets[@]}" -j"${KORVANE_JOBS:-$(nproc)}"

status=0
for target in "${targets[@]}"; do
  # A target names its fixtures folder in a "// Fixtures: <folder>" line;
  # otherwise they are in tests/<name>/fuzz-regressions.
  named=$(sed -n 's#^// Fixtures: ##p' "$root/fuzz/$target.cpp" | head -n 1)
  fixtures="$root/${named:-tests/${target%_fuzz}/fuzz-regressions}"
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$fixtures" "$corpus" "$crashes"
  echo "== $target: $seconds s"
  if ! "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -artifact_prefix="$crashes/" "$corpus" "$fixtures"; then
    status=1
  fi
  for found in "$crashes"/*; do
    [ -e "$found" ] || continue
    cp "$found" "$fixtures/$(basename "$found").txt"
    echo "kept $(basename "$found") in ${fixtures#"$root"/}"
    rm "$found"
  done
done
exit $status
