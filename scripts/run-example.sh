#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program (not the tests) and
# runs the example project (examples/projects/invoices) on the shipped
# invoices (examples/xml):
# the one-shot conversion of each invoice into JSON and SQL files in
# examples/out, then the main job, a batch run into the SQLite database
# examples/out/invoices.db, whose loaded rows are printed table by table
# (see scripts/example-job.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh korvane
./scripts/example-job.sh build/korvane examples
