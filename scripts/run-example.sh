#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Korvane and converts the shipped
# example invoices (examples/xml) with the example project
# (examples/projects/invoices) into JSON and SQL files in examples/out.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
cd examples
mkdir -p out
for xml in "$PWD"/xml/*.xml; do
  for format in json sql; do
    ../build/korvane -proj=invoices -noui -input="$xml" -format="$format" -output="$PWD/out" | grep -E '^(Generated|\[ERROR\])'
  done
done
echo "Output files:"
ls -1 "$PWD"/out
