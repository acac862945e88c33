#!/usr/bin/env bash
# The korvex service of an all-users install under wine: registered by
# `setup.exe /S /AllUsers` with automatic start (restart on failure: as far
# as the registry shows it under wine), its
# site file (one already there is kept) and arguments file in
# C:\ProgramData\korvex; started, a simulated logger's readings arrive in its
# store (read by the Linux korvex) and korvex.log; stopped by `sc stop`
# (korvex.exe ends through Ctrl-Break or the grace period); started again
# with `net start`, and gone after the uninstall, the user's files kept. Then
# the per-user start at logon.
# Wine's service manager does not run failure actions and its icacls does
# not set access rights: neither is shown here.
# usage: service_test.sh WINE SETUP_EXE LINUX_KORVEX
set -uo pipefail
wine=$1 setup=$2 linux_korvex=$3
port=${KORVEX_SIM_SPARE:?run through tests/windows/run_wine_tests.sh}
prefix=${WINEPREFIX:?run through tests/windows/run_wine_tests.sh}
failed=0

readonly service_key='HKLM\SYSTEM\CurrentControlSet\Services\korvex'
readonly SERVICE_AUTO_START=2
readonly run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
reg_query() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
service_state() { "$wine" sc query korvex 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *//p'; }
# wait_for SECONDS COMMAND...: whether COMMAND succeeds within SECONDS.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 2))); do "$@" && return 0; sleep 0.5; done
  return 1
}
state_is() { [[ $(service_state) == "$1" ]]; }

data=$prefix/drive_c/ProgramData/korvex
install=$prefix/drive_c/Program\ Files/korvex
store=$data/readings.db
export TZ=UTC
# readings_from PORT: how many channel values of PORT the store holds.
readings_from() {
  "$linux_korvex" history "$store" --resolution raw --format csv 2>/dev/null |
    python3 -c 'import csv, sys; print(sum(1 for row in csv.DictReader(sys.stdin) if row["port"] == sys.argv[1] and row["value"]))' "$1"
}
more_readings_than() { (($(readings_from "$port") > $1)); }

# A site file of the user's, there before the install: kept as it is.
mkdir -p "$data"
printf 'interval = "1s"\n\n[[logger]]\nname = "Service test"\nport = "%s"\n' "$port" >"$data/site.toml"
cp "$data/site.toml" "$prefix/../site-before.toml"

"$wine" "$setup" /S /AllUsers >/dev/null 2>&1
status=$?
((status == 0)) || fail "setup exit status $status"
cmp -s "$data/site.toml" "$prefix/../site-before.toml" || fail "the user's site file was overwritten"
arguments=$(iconv -f UTF-16 -t UTF-8 "$data/service.args" 2>/dev/null | tr -d '\r' | grep -v '^#' | tr '\n' ' ')
[[ $arguments == 'serve --site C:\ProgramData\korvex\site.toml --store C:\ProgramData\korvex\readings.db ' ]] ||
  fail "service.args: $arguments"
values=$(reg_query "$service_key")
# The failure actions themselves wine's service manager keeps to itself.
for value in "Start.*0x$SERVICE_AUTO_START" 'ImagePath.*korvex_service.exe\" --service \"C:\\ProgramData\\korvex\"' \
             "FailureActionsOnNonCrashFailures.*0x1"; do
  [[ $values =~ $value ]] || fail "service value $value (key: $values)"
done

# Started by the install: readings arrive.
wait_for 30 state_is RUNNING || fail "service not running after the install: $(service_state)"
wait_for 60 more_readings_than 2 || fail "no readings of $port in the service's store: $(cat "$data/korvex.log")"

"$wine" sc stop korvex >/dev/null 2>&1
wait_for 30 state_is STOPPED || fail "service not stopped: $(service_state)"
log=$(tr -d '\r' <"$data/korvex.log")
[[ $log == *"korvex_service: started "*korvex.exe*" serve --site "* ]] || fail "korvex.log: no start: $log"
[[ $log == *"korvex.exe ended with exit status "*" (service stopped)"* ]] || fail "korvex.log: no stop: $log"
stopped=$(readings_from "$port")
sleep 3
(($(readings_from "$port") == stopped)) || fail "readings go on after the stop"

"$wine" net start korvex >/dev/null 2>&1
wait_for 30 state_is RUNNING || fail "service not running after net start: $(service_state)"
wait_for 60 more_readings_than "$stopped" || fail "no readings after net start"

"$wine" "$install/uninstall.exe" /S /AllUsers >/dev/null 2>&1
wait_for 60 test ! -e "$install" || fail "install folder left: $(ls "$install")"
reg_query "$service_key" | grep -q . && fail "service key left"
"$wine" sc query korvex >/dev/null 2>&1 && fail "service left: $(service_state)"
cmp -s "$data/site.toml" "$prefix/../site-before.toml" || fail "the user's site file changed by the uninstall"
[[ -s $store ]] || fail "the store went with the uninstall"
rm -rf "$data"

# Per user with /StartAtLogon: the Run entry starts korvex_service.exe on the
# user's folder; run here as logon would, it runs korvex.exe with the
# arguments there, its output in korvex.log, and ends with korvex's status.
"$wine" "$setup" /S /StartAtLogon >/dev/null 2>&1
local_data=$(winepath -u "$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')\korvex" 2>/dev/null)
user_install=$(winepath -u "$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')\Programs\korvex" 2>/dev/null)
run=$(reg_query "$run_key" /v korvex | sed -n 's/.*REG_SZ *//p')
[[ $run == '"'*'\korvex_service.exe" "'*'\korvex"' ]] || fail "logon Run entry: $run"
[[ -f $local_data/site.toml && -f $local_data/service.args ]] || fail "logon files in $local_data: $(ls "$local_data")"
printf 'read\r\n%s\r\n' "$port" >"$local_data/service.args"
"$wine" "$user_install/korvex_service.exe" "$(winepath -w "$local_data")" >/dev/null 2>&1
status=$?
log=$(tr -d '\r' <"$local_data/korvex.log")
((status == 0)) && [[ $log == *"1002.6 mbar"*"korvex.exe ended with exit status 0"* ]] ||
  fail "logon start: exit status $status, korvex.log: $log"
"$wine" "$user_install/uninstall.exe" /S >/dev/null 2>&1
wait_for 60 test ! -e "$user_install" || fail "per-user install folder left"
reg_query "$run_key" /v korvex | grep -q korvex && fail "logon Run entry left"
rm -rf "$local_data"

if ((failed)); then
  echo "$failed check(s) failed"
  exit 1
fi
echo "service: registered, started, recording, stopped, started again and removed as expected"
