#!/usr/bin/env bash
# Installs every Debian 12 package Korvane needs to build, test and run.
# Idempotent: packages already present are left as they are. Run as root.
set -euo pipefail

packages=(
  g++ clang lld cmake ninja-build pkg-config sqlite3
  libgtest-dev libgmock-dev libgtkmm-3.0-dev libgtk-3-dev
  xvfb xauth x11-utils imagemagick xdotool
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql postgresql
  libcurl4-openssl-dev libssl-dev zlib1g-dev libutf8proc-dev libpcre2-dev
  libclang-rt-14-dev python3 libxml2-utils
  fonts-noto-color-emoji
  # Test-only data: XML corpora that the corpus test loads (GSettings
  # schemas; fontconfig's conf.avail; the keyboard layout registry; the ISO
  # code lists; the mobile operators' list, whose conversion drops values).
  gsettings-desktop-schemas fontconfig-config xkb-data iso-codes
  mobile-broadband-provider-info
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The CouchDB-compatible document store that the delivery tests post to
# (npm package pouchdb-server), installed beside the sources with the
# machine's own Node.js and npm (Debian's nodejs and npm are not installed:
# they conflict with it).
store_dir="$(cd "$(dirname "$0")/.." && pwd)/.tools/pouchdb-server"
if [[ ! -x "$store_dir/node_modules/.bin/pouchdb-server" ]]; then
  if command -v npm >/dev/null 2>&1; then
    npm install --prefix "$store_dir" --prefer-offline --no-audit --no-fund --loglevel=error pouchdb-server@4.2.0
  else
    echo "setup: no npm on this machine: the document store tests will be skipped" >&2
  fi
fi
