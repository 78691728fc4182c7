#!/usr/bin/env bash
# Installs the Debian packages that the build, the game and the tests need, when any is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
      libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
      libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libfreetype-dev fonts-dejavu-core
      libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
      xvfb xauth libx11-dev libxtst6 libxdamage1 lua5.4 liblua5.4-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
