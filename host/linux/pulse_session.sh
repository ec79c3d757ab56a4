#!/usr/bin/env bash
# A PulseAudio server of our own, for the tests and for ./qv play --capture, started and stopped
# by its PID in a runtime folder that nothing else uses.
#
#   pulse_session.sh start RUNTIME_DIR [null|system]  prints the PID once the server answers
#   pulse_session.sh stop RUNTIME_DIR                 stops that server and waits for it to go
#   pulse_session.sh answers                          true when a server answers in this environment
#
# Clients reach it with XDG_RUNTIME_DIR=RUNTIME_DIR. "null" (the default) loads only a null
# sink "qv_sink", made the default, whose monitor is the default source: the tests play a known
# signal into it. "system" loads the system's own configuration (the sound cards) on top.
set -euo pipefail
# shellcheck source=process_running.sh
. "$(dirname "${BASH_SOURCE[0]}")/process_running.sh"

say() { printf 'pulse_session: %s\n' "$*" >&2; }

answers() { pactl info >/dev/null 2>&1; }

start() {
  local runtime=$1 kind=${2:-null}
  mkdir -p "$runtime/state"
  chmod 700 "$runtime"
  local config=$runtime/qv.pa
  {
    if [ "$kind" = system ] && [ -f /etc/pulse/default.pa ]; then
      echo ".nofail"
      echo ".include /etc/pulse/default.pa"
      echo ".fail"
    fi
    # Anonymous: the clients (Wine's among them) need no cookie from a home folder.
    echo ".nofail"
    echo "load-module module-native-protocol-unix auth-anonymous=1"
    echo ".fail"
    echo "load-module module-null-sink sink_name=qv_sink"
    [ "$kind" = system ] || echo "set-default-sink qv_sink"
    [ "$kind" = system ] || echo "set-default-source qv_sink.monitor"
  } >"$config"
  # As root (CI, a bare machine) PulseAudio still runs as a user server with these options; its
  # warning about root goes to the log with the rest.
  XDG_RUNTIME_DIR=$runtime PULSE_STATE_PATH=$runtime/state HOME=$runtime \
    pulseaudio --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=no --disable-shm=yes \
      -n -F "$config" --log-target=file:"$runtime/pulse.log" </dev/null >/dev/null 2>&1 &
  local pid=$!
  echo "$pid" >"$runtime/pulse.pid"
  local tries
  for tries in $(seq 100); do
    if XDG_RUNTIME_DIR=$runtime answers; then echo "$pid"; return 0; fi
    process_running "$pid" || break
    sleep 0.1
  done
  say "the PulseAudio server did not start; its log:"
  tail -5 "$runtime/pulse.log" >&2 || true
  kill "$pid" 2>/dev/null || true
  rm -f "$runtime/pulse.pid"
  return 1
}

stop() {
  local runtime=$1 pid
  [ -f "$runtime/pulse.pid" ] || return 0
  pid=$(cat "$runtime/pulse.pid")
  kill "$pid" 2>/dev/null || true
  local tries
  for tries in $(seq 50); do
    process_running "$pid" || break
    sleep 0.1
  done
  process_running "$pid" && kill -9 "$pid" 2>/dev/null || true
  rm -f "$runtime/pulse.pid"
}

case "${1:-}" in
  start) [ $# -ge 2 ] || { say "usage: start RUNTIME_DIR [null|system]"; exit 2; }; start "$2" "${3:-null}" ;;
  stop) [ $# -eq 2 ] || { say "usage: stop RUNTIME_DIR"; exit 2; }; stop "$2" ;;
  answers) answers ;;
  *) say "usage: pulse_session.sh start|stop RUNTIME_DIR, or answers"; exit 2 ;;
esac
