#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Korvane and runs every test, then
# the core's tests under the sanitizers, then each fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
# The database tests use a throw-away PostgreSQL server for the run.
./scripts/with-postgres.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
# The core and its tests again under the address and undefined-behaviour
# sanitizers (clang, build-asan/).
./scripts/sanitize.sh
# The libFuzzer targets (clang, address and undefined-behaviour sanitizers),
# 60 seconds each; an input that fails one is kept as a test fixture and the
# run fails.
./scripts/fuzz.sh 60
