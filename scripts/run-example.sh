#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Korvane and runs it on the
# shipped example project.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
cd examples
../build/korvane -proj=invoices -noui
