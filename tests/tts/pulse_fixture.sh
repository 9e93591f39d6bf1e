#!/usr/bin/env bash
# Starts or stops a private PulseAudio server with a null sink for the node
# tests: pulse_fixture.sh start|stop DIR. The server listens only on a unix
# socket under DIR; ALSA's configuration under DIR/config adds the control
# "pcmremap", which exposes the server's volume as a "PCM" mixer element.
set -euo pipefail
action=$1
dir=$2
export XDG_RUNTIME_DIR=$dir/run PULSE_RUNTIME_PATH=$dir/run/pulse HOME=$dir/home
export XDG_CONFIG_HOME=$dir/config PULSE_SERVER=unix:$dir/run/pulse/native

stop() {
  if [ -f "$dir/pulseaudio.pid" ]; then
    pid=$(cat "$dir/pulseaudio.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/pulseaudio.pid"
  fi
}

case $action in
  start)
    stop
    rm -rf "$dir"
    mkdir -p "$dir/run/pulse" "$dir/home" "$dir/config/alsa" "$dir/config/pulse"
    chmod 700 "$dir/run" "$dir/run/pulse"
    cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$dir/run/pulse/native
load-module module-null-sink sink_name=nullsink rate=24000 channels=1 format=float32le
set-default-sink nullsink
PA
    cat > "$dir/config/alsa/asoundrc" <<'ALSA'
ctl.pcmremap {
  type remap
  child { type pulse }
  remap {
    "name='Master Playback Volume'" "name='PCM Playback Volume'"
    "name='Master Playback Switch'" "name='PCM Playback Switch'"
  }
}
ALSA
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --log-target=file:"$dir/pulseaudio.log" --log-level=warning </dev/null >/dev/null 2>&1 &
    echo $! > "$dir/pulseaudio.pid"
    for _ in $(seq 100); do
      if [ -S "$dir/run/pulse/native" ] && pactl info >/dev/null 2>&1; then
        echo "pulseaudio ready on $dir/run/pulse/native"
        exit 0
      fi
      sleep 0.1
    done
    echo "pulseaudio did not start:" >&2
    cat "$dir/pulseaudio.log" >&2 || true
    stop
    exit 1
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
