#!/usr/bin/env bash
# Whole-process figures of Vorlane against the players people use instead (mpv, ffplay, sox's
# play, paplay), in one run, on the same files and the same private PulseAudio null sink.
# Prints Markdown tables on standard output; progress on standard error.
#   bench/run.sh [--seconds N] [--runs N] [--start-runs N] [--formats wav,flac,...]
#                [--players vorlane,mpv,...]
#                [--figures cpu,start,length,gap,decode,perfile,load,menubar]
# Run by hand, never from the tests: the figures are timings of this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(mpv ffmpeg sox libsox-fmt-pulse libsox-fmt-mp3 pulseaudio pulseaudio-utils stress-ng
  python3 xvfb x11-utils dbus flac mpg123 vorbis-tools opus-tools)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=(); ((EUID != 0)) && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
fi
scripts/install-deps.sh
build=${VORLANE_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF >/dev/null
cmake --build "$build" --target vorlane vorlane_ui_gtk -j8 >/dev/null
cc -O2 -Wall -o "$build/bench-launch" bench/launch.c
cc -O2 -Wall -o "$build/bench-ima4" bench/ima4.c
cc -O2 -Wall -o "$build/bench-mace" bench/mace.c
cc -O2 -Wall -o "$build/bench-mapwait" bench/mapwait.c -lX11

# Only the sound server: the players run headless. The server logs at debug level to a file,
# which is where the stream underruns are counted.
runtime=$(mktemp -d /tmp/vorlane-bench.XXXXXX)
chmod 700 "$runtime"
cleanup() {
  XDG_RUNTIME_DIR=$runtime timeout 10 pulseaudio --kill 2>/dev/null || true
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null
  [[ -s $runtime/dbus.pid ]] && kill "$(cat "$runtime/dbus.pid")" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
pulseaudio -D -n --exit-idle-time=-1 --disable-shm=yes --log-level=debug \
  --log-target="file:$runtime/pulse.log" \
  --load="module-null-sink sink_name=null" --load=module-native-protocol-unix
export PULSE_SERVER="unix:$runtime/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink null

# A display of its own for the figures with the menu bar; the players otherwise run headless.
display=:$((190 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export VORLANE_BENCH_DISPLAY=$display

# A session bus of its own for the menu bar's start as a desktop launch meets it (the single
# instance's name, the accessibility bus); the players otherwise run without one, so it is not
# where a client looks for the session's bus by default ($XDG_RUNTIME_DIR/bus).
bus="unix:path=$runtime/bench-session-bus"
dbus-daemon --session --fork --nopidfile --address="$bus" --print-pid >"$runtime/dbus.pid"
export VORLANE_BENCH_SESSION_BUS=$bus

timeout 4h python3 bench/bench.py --build "$build" --work "$build/bench-files" \
  --server-log "$runtime/pulse.log" --launcher "$build/bench-launch" --ima4-floor "$build/bench-ima4" \
  --mace-floor "$build/bench-mace" --mapwait "$build/bench-mapwait" "$@"
