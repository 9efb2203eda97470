#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Korvane and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
# The database tests use a throw-away PostgreSQL server for the run.
./scripts/with-postgres.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
