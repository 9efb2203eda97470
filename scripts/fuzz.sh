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

# A target names its fixtures folder in a "// Fixtures: <folder>" line;
# otherwise they are in tests/<name>/fuzz-regressions.
fixtures_of() {
  local named
  named=$(sed -n 's#^// Fixtures: ##p' "$root/fuzz/$1.cpp" | head -n 1)
  echo "$root/${named:-tests/${1%_fuzz}/fuzz-regressions}"
}

fuzz_one() {
  local target=$1 fixtures corpus crashes
  fixtures=$(fixtures_of "$target")
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$fixtures" "$corpus" "$crashes"
  "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$crashes/" "$corpus" "$fixtures"
}

report() {
  local target=$1 failed=$2 log="$build/logs/$1.log"
  echo "== $target: $seconds s$([ "$failed" = 0 ] || echo ", FAILED")"
  if [ "$failed" = 0 ]; then tail -n 3 "$log"; else cat "$log"; fi
  local fixtures found
  fixtures=$(fixtures_of "$target")
  for found in "$build/crashes/$target"/*; do
    [ -e "$found" ] || continue
    cp "$found" "$fixtures/$(basename "$found").txt"
    echo "kept $(basename "$found") in ${fixtures#"$root"/}"
    rm "$found"
  done
}

# The targets run side by side, as many at a time as there are cores, each
# for its own bounded time; each one's report goes to build-fuzz/logs/ and
# its last lines (all of it when it fails) are shown when it ends.
mkdir -p "$build/logs"
at_once=${KORVANE_JOBS:-$(nproc)}
status=0
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:$at_once}")
  pending=("${pending[@]:$at_once}")
  pids=()
  for target in "${batch[@]}"; do
    fuzz_one "$target" >"$build/logs/$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    failed=0
    wait "${pids[$i]}" || failed=1
    [ "$failed" = 0 ] || status=1
    report "${batch[$i]}" "$failed"
  done
done
exit $status
