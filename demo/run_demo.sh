#!/usr/bin/env bash
# Opens DEMO_LINK_1 against two simulated loggers, their ports filled in.
# Without a display it says so and reads the same loggers in the console.
# Usage: demo/run_demo.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
sim_pids=()

cleanup() {
    for pid in "${sim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulated logger; its device path is the first line it prints.
start_logger() {
    "$build/sim/logger_sim" >"$work/$1" &
    sim_pids+=("$!")
}
device_of() {
    for _ in $(seq 50); do
        [[ -s "$work/$1" ]] && { head -n 1 "$work/$1"; return; }
        sleep 0.1
    done
    echo "logger_sim did not start" >&2
    exit 1
}

start_logger logger1
start_logger logger2
port1=$(device_of logger1)
port2=$(device_of logger2)
echo "Simulated loggers on $port1 and $port2"

if [[ -n "${DISPLAY:-}" ]]; then
    echo "Opening DEMO_LINK_1: press Open in both panels, then Read."
    "$build/demo/DEMO_LINK_1" "$port1" "$port2"
else
    echo "No display: reading the two loggers in the console instead."
    if [[ -x "$build/cli/korvex" ]]; then
        "$build/cli/korvex" read "$port1" "$port2"
    else
        echo "The command-line tool $build/cli/korvex is not built." >&2
        exit 1
    fi
fi
