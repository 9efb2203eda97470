#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Korvane and runs every test, then
# the core's tests under the sanitizers, then each fuzz target for a minute.
# Each phase's time is printed as it ends, and all of them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
phase_times=()
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  local took=$((SECONDS - start))
  phase_times+=("$(printf '%-10s %4d min %02d s' "$name" $((took / 60)) $((took % 60)))")
  echo "== phase $name took $((took / 60)) min $((took % 60)) s"
}
phase setup ./scripts/setup.sh
phase build ./scripts/build.sh
# The database tests use a throw-away PostgreSQL server for the run.
phase tests ./scripts/with-postgres.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
# The core and its tests again under the address and undefined-behaviour
# sanitizers (clang, build-asan/).
phase sanitizer ./scripts/sanitize.sh
# The libFuzzer targets (clang, address and undefined-behaviour sanitizers),
# 60 seconds each (KORVANE_FUZZ_SECONDS); an input that fails one is kept as
# a test fixture and the run fails.
phase fuzz ./scripts/fuzz.sh "${KORVANE_FUZZ_SECONDS:-60}"
echo "== phase times"
printf '%s\n' "${phase_times[@]}"
printf '%-10s %4d min %02d s\n' total $((SECONDS / 60)) $((SECONDS % 60))
