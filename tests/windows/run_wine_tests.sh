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
# No window manager on the virtual display: wine draws the windows' frames
# and captions itself, as Windows does.
if [[ -n $xvfb_pid ]]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$work/wineboot.log" 2>&1
fi

# start_sim ROLE N [logger_sim options]: the logger on COMN, named to the
# tests as KORVEX_SIM_ROLE=COMN.
start_sim() {
  local role=$1 number=$2
  shift 2
  local link=$WINEPREFIX/dosdevices/com$number
  "$logger_sim" --link "$link" "$@" >"$work/sim$number.log" 2>&1 &
  sim_pids+=($!)
  export "KORVEX_SIM_$role=COM$number"
  for _ in $(seq 50); do
    [[ -L $link && $(readlink "$link") == /dev/pts/* ]] && return
    sleep 0.1
  done
  echo "logger_sim for COM$number did not start:" >&2
  cat "$work/sim$number.log" >&2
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
export KORVEX_SIM_FRAME_LOG="Z:${work//\//\\}\\com1-frames.log"

# One port per logger: the tests run one after another.
ctest --test-dir "$build" --output-on-failure "$@"
