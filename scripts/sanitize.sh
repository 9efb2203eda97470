#!/usr/bin/env bash
# Builds the core libraries, the program and their tests with clang's
# address and undefined-behaviour sanitizers into build-asan/ and runs the
# tests there (every test but the window's: the window is not built).
#
#   scripts/sanitize.sh [extra ctest arguments]
#
# The build is optimised lightly (-O1) so that the run stays short, with
# line tables only for its debug information (a report still names the file
# and line of each frame), and leaves out the compile-only checks of the
# headers, which the normal build makes; the database tests need the
# throw-away PostgreSQL server of scripts/with-postgres.sh, which this script
# starts for its run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_UI=OFF -DKORVANE_HEADER_CHECKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" >/dev/null
cmake --build "$build" -j"${KORVANE_JOBS:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# The ODBC drivers' own leaks are listed in lsan.supp beside this script.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}
"$root/scripts/with-postgres.sh" ctest --test-dir "$build" --output-on-failure -j"${KORVANE_JOBS:-$(nproc)}" "$@"
