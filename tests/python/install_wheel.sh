#!/bin/sh
# Installs the wheel into a fresh venv and reads a simulated logger with it,
# as a user would after `pip install`: nothing of the build tree in reach.
# usage: install_wheel.sh PYTHON WHEEL LOGGER_SIM
set -eu
python=$1
wheel=$2
logger_sim=$3
folder=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$folder"
}
trap cleanup EXIT

"$python" -m venv "$folder/venv"
env -u PYTHONPATH -u KORVEX_ENGINE "$folder/venv/bin/python" -m pip install --quiet --no-index "$wheel"
"$logger_sim" > "$folder/device" &
sim_pid=$!
while [ ! -s "$folder/device" ]; do sleep 0.1; done
device=$(head -n 1 "$folder/device")
cd "$folder"
env -u PYTHONPATH -u KORVEX_ENGINE LD_LIBRARY_PATH= "$folder/venv/bin/python" -c "
import korvex, sys
reading = korvex.open('$device').read()
print(reading)
assert reading.ok and reading.port == '$device' and reading['p'] is not None
assert korvex.__file__.startswith('$folder/venv/'), korvex.__file__
"
