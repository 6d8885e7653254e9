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
  desktop-file-utils gtk-update-icon-cache libglib2.0-bin shared-mime-info at-spi2-core
  python3 python3-pyte python3-gi gir1.2-gtk-3.0 playerctl mutter openbox sndfile-programs
  debhelper lintian appstream man-db util-linux)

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

# On a fresh machine an automatic update may hold the package manager's locks for minutes:
# apt-get is tried again while its error is a lock held by another process, for at most
# VORLANE_APT_LOCK_WAIT seconds (default 600), every VORLANE_APT_LOCK_POLL seconds (default 5).
lock_wait=${VORLANE_APT_LOCK_WAIT:-600}
lock_poll=${VORLANE_APT_LOCK_POLL:-5}
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
apt_get() {
  local start=$SECONDS said=
  while :; do
    if "${sudo[@]}" apt-get "$@" 2>"$errors"; then
      cat "$errors" >&2
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' \
      "$errors"; then
      cat "$errors" >&2
      return 1
    fi
    if ((SECONDS - start >= lock_wait)); then
      cat "$errors" >&2
      echo "install-deps: the package manager stayed busy for ${lock_wait} s; giving up" >&2
      return 1
    fi
    if [[ -z $said ]]; then
      echo "install-deps: the package manager is busy (another apt-get or dpkg holds its lock);" \
        "waiting for it, at most ${lock_wait} s" >&2
      said=1
    fi
    sleep "$lock_poll"
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
