#!/usr/bin/env bash
# Reads two simulated loggers with korvex in each output format; for machines
# without a display. Usage: bash cli/try_korvex.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
dir=$(mktemp -d /tmp/korvex-try.XXXXXX)
sims=()
finish() {
    { set +x; } 2>/dev/null
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap finish EXIT

for logger in logger1 logger2; do
    "$build/sim/logger_sim" --link "$dir/$logger" > /dev/null &
    sims+=("$!")
done
for logger in logger1 logger2; do
    for _ in $(seq 100); do [[ -e $dir/$logger ]] && break; sleep 0.05; done
    [[ -e $dir/$logger ]] || { echo "the simulator did not start" >&2; exit 1; }
done

set -x
"$build/cli/korvex" read "$dir/logger1" "$dir/logger2"
"$build/cli/korvex" read "$dir/logger1" "$dir/logger2" T,p "ACC Z" AIN1 --format csv
"$build/cli/korvex" watch "$dir/logger1" --interval 1 --count 2 --format json
