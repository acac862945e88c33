#!/usr/bin/env bash
# Runs a 64-bit Windows build's tests under wine, against simulated loggers
# that wine reaches as COM ports: one logger_sim per port, each with one
# fixed behaviour, its pty linked as $WINEPREFIX/dosdevices/comN.
# usage: run_wine_tests.sh BUILD_DIR LOGGER_SIM [ctest arguments...]
set -euo pipefail
build=$(realpath "$1")
logger_sim=$(realpath "$2")
shift 2

work=$(mktemp -d /tmp/korvex-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and asking for them stalls wineboot.
export WINEDLLOVERRIDES="mscoree,mshtml="

sim_pids=()
xvfb_pid=
cleanup() {
  local pid
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The windowed programs need a display: a virtual one unless there is one.
if [[ -z ${DISPLAY:-} ]]; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
fi

# wine's background services inherit stdout and stderr: they go to files, so
# that no pipe waits on them.
mkdir -p "$WINEPREFIX"
wineserver -p >"$work/wineserver.log" 2>&1
wineboot -i >"$work/wineboot.log" 2>&1
# The session that made the prefix has a service manager that does not know
# services created later (sc create succeeds, sc query does not find them):
# a new session starts one that does.
wineserver -k >>"$work/wineboot.log" 2>&1
wineserver -w
wineserver -p >>"$work/wineserver.log" 2>&1
# No window manager on the virtual display: wine draws the windows' frames
# and captions itself, as Windows does.
if [[ -n $xvfb_pid ]]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$work/wineboot.log" 2>&1
fi

# run_sim LINK LOG [logger_sim options]: a logger whose pty LINK points to.
run_sim() {
  local link=$1 log=$2
  shift 2
  "$logger_sim" --link "$link" "$@" >"$log" 2>&1 &
  sim_pids+=($!)
  for _ in $(seq 50); do
    [[ -L $link && $(readlink "$link") == /dev/pts/* ]] && return
    sleep 0.1
  done
  echo "logger_sim for $link did not start:" >&2
  cat "$log" >&2
  exit 1
}

# start_sim ROLE N [logger_sim options]: the logger on COMN, named to the
# tests as KORVEX_SIM_ROLE=COMN.
start_sim() {
  local role=$1 number=$2
  shift 2
  run_sim "$WINEPREFIX/dosdevices/com$number" "$work/sim$number.log" "$@"
  export "KORVEX_SIM_$role=COM$number"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A logger behind a ser2net of our own (wine's sockets are the host's), its
# RFC 2217 port handed to the tests as KORVEX_SIM_RFC2217 and its frame log
# as KORVEX_SIM_NETWORK_FRAME_LOG. The line starts at 19200 7E2: only the
# library's settings make it 9600 8N1.
start_ser2net() {
  run_sim "$work/network-pty" "$work/sim-network.log" --log "$work/network-frames.log"
  local port listening
  port=$(free_port)
  printf '%s\n' "connection: &rfc2217" \
    "  accepter: telnet(rfc2217),tcp,127.0.0.1,$port" \
    "  connector: serialdev,$(readlink "$work/network-pty"),19200e72,local" \
    "  options:" "    max-connections: 1" >"$work/ser2net.yaml"
  ser2net -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
  sim_pids+=($!)
  listening=$(printf '0100007F:%04X 00000000:0000 0A' "$port")
  for _ in $(seq 50); do
    if grep -q "$listening" /proc/net/tcp; then
      export KORVEX_SIM_RFC2217="rfc2217://127.0.0.1:$port"
      export KORVEX_SIM_NETWORK_FRAME_LOG="Z:${work//\//\\}\\network-frames.log"
      return
    fi
    sleep 0.1
  done
  echo "ser2net did not start:" >&2
  cat "$work/ser2net.log" >&2
  exit 1
}

start_sim NORMAL 1 --log "$work/com1-frames.log"
start_sim SPARE 2
start_sim SILENT 3 --fault silent
start_sim SHORT 4 --fault short
start_sim BAD_CHECKSUM 5 --fault bad-checksum
start_sim ZERO 6 --fault zero
start_sim CLASS001 7 --fault class001
start_sim LATE 8 --delay 800
# Tests that start loggers of their own, on ports of their own.
export KORVEX_LOGGER_SIM=$logger_sim
export KORVEX_SIM_FRAME_LOG="Z:${work//\//\\}\\com1-frames.log"
start_ser2net

# One port per logger: the tests run one after another.
ctest --test-dir "$build" --output-on-failure "$@"
