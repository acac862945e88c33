# What the shell tests of korvex.exe share; sourced after they set $wine,
# $korvex, $out, passed=0 and failed=0.

# run ARGS...: korvex.exe's exit status in $status, its output without the
# console's carriage returns in $stdout and $stderr.
run() {
  "$wine" "$korvex" "$@" >"$out/stdout" 2>"$out/stderr"
  status=$?
  stdout=$(tr -d '\r' <"$out/stdout")
  stderr=$(tr -d '\r' <"$out/stderr")
}

# verdict WHAT TRUE_OR_FALSE: counts the case, shows the last run's output when it failed.
verdict() {
  if [[ $2 == true ]]; then
    passed=$((passed + 1))
    return
  fi
  failed=$((failed + 1))
  printf 'FAILED: %s\nexit status %s\nstdout:\n%s\nstderr:\n%s\n\n' "$1" "$status" "$stdout" "$stderr"
}
