#!/usr/bin/env bash
# Runs a command with private services the end-to-end tests need: a PulseAudio server with a
# null sink ("null"), an Xvfb display and a D-Bus session bus. Everything lives in a private
# runtime folder and is stopped when the command ends.
#   scripts/with-services.sh ctest --test-dir build
set -euo pipefail

runtime=$(mktemp -d /tmp/vorlane-services.XXXXXX)
chmod 700 "$runtime"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  XDG_RUNTIME_DIR=$runtime pulseaudio --kill 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$runtime
export HOME=${HOME:-$runtime}

# Waits up to $2 tenths of a second for the command $1 to succeed.
wait_for() {
  local tries=$2
  until eval "$1" >/dev/null 2>&1; do
    ((tries-- > 0)) || { echo "vorlane: service did not start: $1" >&2; return 1; }
    sleep 0.1
  done
}

# D-Bus session bus.
dbus-daemon --session --fork --nopidfile --address="unix:path=$runtime/bus" --print-pid >"$runtime/dbus.pid"
pids+=("$(cat "$runtime/dbus.pid")")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"

# PulseAudio with a null sink; shared memory off (it once aborted while clients were killed).
pulseaudio -D -n --exit-idle-time=-1 --disable-shm=yes --log-target=file:"$runtime/pulse.log" \
  --load="module-null-sink sink_name=null" --load=module-native-protocol-unix
export PULSE_SERVER="unix:$runtime/pulse/native"
wait_for "pactl info" 100
pactl set-default-sink null

# X display.
# Xvfb picks a free display number itself and writes it to the fd given, so that several
# runs side by side never meet on one display.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 3>"$runtime/display" &
pids+=($!)
wait_for "[[ -s $runtime/display ]]" 100
display=:$(head -n1 "$runtime/display")
export DISPLAY=$display
wait_for "xdpyinfo -display $display || xdotool getmouselocation" 100

export VORLANE_SERVICES=1
# In the background, so that a signal to this script (a time-out, Ctrl-C) is taken at once:
# the command is ended and the services are taken down.
"$@" &
child=$!
trap 'kill "$child" 2>/dev/null; exit 143' TERM HUP
trap 'kill "$child" 2>/dev/null; exit 130' INT
wait "$child"
