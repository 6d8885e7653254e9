#!/usr/bin/env bash
# Whole-process figures of Vorlane against the players people use instead, in one run, on the
# same files and the same private PulseAudio null sink. Prints a Markdown table.
#   bench/run.sh [--seconds N] [--runs N] [--formats wav,flac,...] [--players vorlane,mpv,...]
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(mpv ffmpeg sox libsox-fmt-pulse libsox-fmt-mp3 pulseaudio pulseaudio-utils time python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=(); ((EUID != 0)) && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
scripts/install-deps.sh
cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null

# Only the sound server: the players run headless.
runtime=$(mktemp -d /tmp/vorlane-bench.XXXXXX)
chmod 700 "$runtime"
trap 'XDG_RUNTIME_DIR=$runtime pulseaudio --kill 2>/dev/null || true; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
pulseaudio -D -n --exit-idle-time=-1 --disable-shm=yes \
  --load="module-null-sink sink_name=null" --load=module-native-protocol-unix
export PULSE_SERVER="unix:$runtime/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink null
unset DISPLAY WAYLAND_DISPLAY

exec python3 bench/bench.py --build build-bench --work build-bench/files "$@"
