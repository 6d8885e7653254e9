#!/usr/bin/env bash
# Installs what building, playing and testing Vorlane need, with apt-get only.
# Safe to run twice: packages already present are left alone.
#   scripts/install-deps.sh          build and play
#   scripts/install-deps.sh --test   also what the tests need
set -euo pipefail

build_pkgs=(build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libflac-dev libmpg123-dev libvorbis-dev libopus-dev libogg-dev
  libpulse-dev libglib2.0-dev libgtk-3-dev)
test_pkgs=(libgtest-dev libgmock-dev ffmpeg clang-14 libclang-rt-14-dev
  pulseaudio pulseaudio-utils xvfb x11-utils xdotool dbus dbus-x11 sox attr macutils unar
  desktop-file-utils gtk-update-icon-cache libglib2.0-bin shared-mime-info
  python3 playerctl sndfile-programs)

want=("${build_pkgs[@]}")
[[ ${1:-} == --test ]] && want+=("${test_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
((EUID != 0)) && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
