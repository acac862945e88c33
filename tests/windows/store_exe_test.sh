#!/usr/bin/env bash
# korvex.exe's store under wine, beside the Linux korvex: two simulated
# loggers watched into a store in a folder with a non-ASCII name, read back
# on Linux record for record, and the other way round; the failures a user
# meets named as on Linux (a newer store, a second writer).
# usage: store_exe_test.sh WINE KORVEX_EXE LINUX_KORVEX
set -uo pipefail
wine=$1 korvex=$2 linux_korvex=$3
normal=${KORVEX_SIM_NORMAL:?run through tests/windows/run_wine_tests.sh}
spare=${KORVEX_SIM_SPARE:?run through tests/windows/run_wine_tests.sh}

out=$(mktemp -d /tmp/korvex-store-exe.XXXXXX)
background=
cleanup() {
  [[ -n $background ]] && kill "$background" 2>/dev/null && wait "$background" 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT
# Both sides print times in UTC, so that their records compare as text.
export TZ=UTC
passed=0 failed=0

# windows PATH: the Linux path as wine's programs name it.
windows() { echo "Z:${1//\//\\}"; }

# shellcheck source=exe_runs.sh
source "$(dirname "${BASH_SOURCE[0]}")/exe_runs.sh"

# expect WHAT STATUS STDERR: the last run's status, and its stderr matching
# the extended regular expression.
expect() {
  local matched=false
  [[ $status == "$2" && $stderr =~ ^$3$ ]] && matched=true
  verdict "$1" "$matched"
}

folder=$out/Zoë/Messdaten
mkdir -p "$folder"
store=$folder/readings.db

# Recorded on Windows, read on Linux.
run watch "$normal" "$spare" --interval 0 --count 3 --format csv --output "$(windows "$out/watched.csv")" \
  --store "$(windows "$store")"
expect "watch two loggers into a store under Zoë" 0 ""
tr -d '\r' <"$out/watched.csv" >"$out/watched-lf.csv"
records=$(($(wc -l <"$out/watched-lf.csv") - 1))
"$linux_korvex" history "$store" --resolution raw --format csv >"$out/history.csv" 2>"$out/history.err"
verdict "Linux korvex history gives back the $records records (2 loggers, 3 reads) watched on Windows" \
  "$([[ $records -ge 6 ]] && cmp -s "$out/watched-lf.csv" "$out/history.csv" && echo true)"

# Recorded on Linux, read on Windows.
linux_store=$folder/from-linux.db
"$linux_korvex" import "$linux_store" "$out/watched-lf.csv" >/dev/null 2>"$out/import.err"
run history "$(windows "$linux_store")" --resolution raw --format csv
verdict "korvex.exe history gives back a store written on Linux" \
  "$([[ $status == 0 && $stdout == "$(cat "$out/watched-lf.csv")" ]] && echo true)"

run store-info "$(windows "$store")"
verdict "store-info names the store by its own name" \
  "$([[ $status == 0 && $stdout == *"Zoë\\Messdaten\\readings.db: korvex store version"* ]] && echo true)"

# A store of a newer korvex is refused, not changed.
newer=$folder/newer.db
cp "$store" "$newer"
python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("PRAGMA user_version = 99"); c.commit()' \
  "$newer"
run watch "$normal" --interval 0 --count 1 --store "$(windows "$newer")"
expect "a store of a newer version is refused" 1 \
  ".*newer\\.db was written by a newer version of korvex \\(store version 99.*"

# One writer at a time: a second korvex.exe is refused while the first records.
"$wine" "$korvex" watch "$spare" --interval 1 --count 60 --store "$(windows "$store")" \
  >"$out/first.out" 2>"$out/first.err" &
background=$!
for _ in $(seq 100); do
  [[ $(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM reading").fetchone()[0])' \
       "$store" 2>/dev/null) -gt 6 ]] && break
  sleep 0.2
done
run watch "$normal" --interval 0 --count 1 --store "$(windows "$store")"
expect "a second writer is refused" 1 ".*readings\\.db is being written by another process; a store takes one writer at a time"

kill "$background" 2>/dev/null
wait "$background" 2>/dev/null
background=

echo "$passed passed, $failed failed"
((failed == 0))
