#!/usr/bin/env bash
# Configures and builds Korvane into build/ (the program is build/korvane).
# Given target names, builds only these (`./scripts/build.sh korvane`: the
# program without the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build ${1:+--target "$@"}
