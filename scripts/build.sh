#!/usr/bin/env bash
# Configures and builds Korvane into build/ (the program is build/korvane).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
