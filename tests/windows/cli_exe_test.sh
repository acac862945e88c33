#!/usr/bin/env bash
# korvex.exe as a user runs it under wine, against the simulated loggers that
# run_wine_tests.sh attaches (KORVEX_SIM_NORMAL, KORVEX_SIM_SILENT, and
# KORVEX_SIM_RFC2217 behind ser2net).
# usage: cli_exe_test.sh WINE KORVEX_EXE VERSION
set -uo pipefail
wine=$1 korvex=$2 version=$3
normal=${KORVEX_SIM_NORMAL:?run through tests/windows/run_wine_tests.sh}
silent=${KORVEX_SIM_SILENT:?run through tests/windows/run_wine_tests.sh}
network=${KORVEX_SIM_RFC2217:?run through tests/windows/run_wine_tests.sh}

out=$(mktemp -d /tmp/korvex-exe.XXXXXX)
trap 'rm -rf "$out"' EXIT
nl=$'\n'
passed=0 failed=0

# shellcheck source=exe_runs.sh
source "$(dirname "${BASH_SOURCE[0]}")/exe_runs.sh"

# expect WHAT STATUS STDOUT STDERR: the last run's status, and its whole
# stdout and stderr matching the extended regular expressions.
expect() {
  local matched=false
  [[ $status == "$2" && $stdout =~ ^$3$ && $stderr =~ ^$4$ ]] && matched=true
  verdict "$1" "$matched"
}

run version
expect "version" 0 "korvex ${version//./\\.}, libkorvex_1 version 1" ""

run read "$normal"
expect "read a logger" 0 "$normal: p = 1002[.,]6 mbar; RH = 45[.,]23 %; T = 21[.,]49 °C" ""

run read "$silent"
expect "read a silent logger" 1 "" "$silent: no reply within 508 ms \(-21\)"

run read "$network"
expect "read a logger behind ser2net" 0 "$network: p = 1002[.,]6 mbar; RH = 45[.,]23 %; T = 21[.,]49 °C" ""

run read rfc2217://no-such-host.invalid:4001
expect "a host that does not resolve" 1 "" "rfc2217://no-such-host.invalid:4001: the host name no-such-host.invalid does not resolve \(-2\)"

# Time zones as POSIX TZ strings, which wine follows: half and three-quarter
# hours on both sides of UTC.
for zone_offset in KVX-5:45=+05:45 KVX+3:30=-03:30; do
  zone=${zone_offset%%=*} offset=${zone_offset#*=}
  before=$(date +%s)
  TZ=$zone run watch "$normal" --interval 0 --count 1 --format csv
  after=$(date +%s)
  line="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\$offset,$normal,[^$nl]+"
  expect "csv timestamps in $zone" 0 "timestamp,port,channel,value,unit,raw,result,error($nl$line){3}" ""
  # The local time and offset together name the moment of the read.
  stamp=$(date -d "$(sed -n '2s/,.*//p' <<<"$stdout")" +%s 2>/dev/null)
  verdict "timestamp in $zone is the time of the read" "$([[ $stamp -ge $before && $stamp -le $after ]] && echo true)"
done

# The ports come from the registry; two entries of our own show the order
# (COM9 before COM10) whatever else wine has found on this machine.
serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
for port in COM10 COM9; do
  "$wine" reg add "$serialcomm" /v "\\Device\\KorvexTest$port" /t REG_SZ /d "$port" /f >"$out/reg.log" 2>&1
done
"$wine" reg query "$serialcomm" >"$out/reg.log" 2>&1
registered=$(tr -d '\r' <"$out/reg.log" | awk '$2 == "REG_SZ" { print $3 }' | sort -V)
run ports
expect "ports from the registry" 0 "$registered" ""
verdict "ports include our entries in order" "$([[ $stdout == *COM9$nl*COM10* ]] && echo true)"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
