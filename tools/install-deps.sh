#!/usr/bin/env bash
# Installs every Debian package TAMOR needs to build, run, test and benchmark.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential g++ clang libclang-rt-14-dev lld cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libglib2.0-dev libgtk-3-dev libcurl4-openssl-dev libsqlite3-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev liblcms2-dev
  libexpat1-dev libtinyxml2-dev libexempi-dev libpango1.0-dev libcairo2-dev libxtst-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # test peers, window tests and fixture tools
  tzdata python3 python3-pyftpdlib xvfb xauth dbus-x11 libimage-exiftool-perl imagemagick
  openbox x11-utils xdotool fonts-dejavu-core sqlite3 locales locales-all
  # the map's globes: shorelines and the netCDF reader of the skin generator
  gmt-gshhg-low libnetcdf-dev
  # benchmark references, and the disk slow to write that the key benchmark mounts
  libvips-tools libjpeg-turbo-progs exiv2 libfuse3-dev fuse3
)

# One query for the whole list: a package it does not know, or knows as not installed, is missing.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The downloaded packages are removed once installed: on a fresh machine they are as large as
  # a build folder.
  apt-get install -y -qq --no-install-recommends -o APT::Keep-Downloaded-Packages=false "${missing[@]}" >/dev/null
fi

# A locale whose decimal mark is a comma, for the tests of texts that must not follow it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
