# Shared by the install checks: a work folder, a simulated logger, the
# README's C example.
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# Starts LOGGER_SIM with its pty linked at $work/logger1.
start_logger() {
  "$1" --link "$work/logger1" >"$work/logger1.out" &
  sim_pid=$!
  for _ in $(seq 50); do
    [[ -e $work/logger1 ]] && return
    sleep 0.1
  done
  fail "logger_sim did not start"
}

# Writes the README's C example to FILE.
extract_c_example() {
  awk '/^### From C$/ {section = 1} section && /^```c$/ {inside = 1; next}
       inside && /^```$/ {exit} inside' "$1" >"$2"
  [[ -s $2 ]] || fail "no C example found in $1"
}

# Runs a program that reads the simulated logger and checks its answer.
expect_pressure() {
  local output
  output=$("$@" "$work/logger1") || fail "$* failed: $output"
  [[ $output == "pressure 1002.6 mbar" ]] || fail "$*: unexpected output '$output'"
}

# Starts the test dialog offscreen for a moment and checks that it loaded
# the link library LIBRARY (a path).
expect_dialog_loads() {
  local program=$1 library=$2 trace loaded
  trace=$(QT_QPA_PLATFORM=offscreen LD_DEBUG=files timeout 3 "$program" 2>&1 || true)
  loaded=$(sed -n 's/.*calling init: \(.*libkorvex_1\.so\.1\)$/\1/p' <<<"$trace" | head -n 1)
  [[ -n $loaded && $(realpath "$loaded") == $(realpath "$library") ]] ||
    fail "$program loaded '${loaded:-no link library}' instead of $library"
}
