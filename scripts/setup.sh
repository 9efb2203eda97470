#!/usr/bin/env bash
# Installs every Debian 12 package Korvane needs to build, test and run.
# Idempotent: packages already present are left as they are. Run as root.
set -euo pipefail

packages=(
  g++ clang cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libgtkmm-3.0-dev libgtk-3-dev
  xvfb xauth x11-utils imagemagick xdotool
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql postgresql
  libcurl4-openssl-dev libssl-dev zlib1g-dev libutf8proc-dev libpcre2-dev
  libclang-rt-14-dev python3 libxml2-utils
  fonts-noto-color-emoji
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
