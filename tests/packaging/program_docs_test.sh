#!/usr/bin/env bash
# The man page and the bash completion know every command and option that
# `korvex --help` lists, logger_sim's man page every option of its usage,
# the man pages format without warnings, and the completion offers the
# ports that `korvex ports` lists.
# Usage: program_docs_test.sh KORVEX_PROGRAM LOGGER_SIM_PROGRAM SOURCE_DIR
set -euo pipefail
korvex=$1
logger_sim=$2
source_dir=$3
man_page=$source_dir/cli/korvex.1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The words of one section ("Subcommands:", "Options:") of a help text.
section_words() {
  awk -v section="$1" '$0 == section {inside = 1; next} /^[^ ]/ {inside = 0} inside && /^  [^ ]/ {print $1}'
}
long_options() {
  section_words "Options:" | tr ',' '\n' | grep -- '^--' || true
}

source /usr/share/bash-completion/bash_completion
source "$source_dir/cli/korvex.bash-completion"
PATH=$(dirname "$korvex"):$PATH
# The candidates the completion offers for a command line whose last word is
# being completed.
completions() {
  local COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _korvex
  printf '%s\n' "${COMPREPLY[@]}"
}
offers() {
  local expected=$1
  shift
  grep -qxF -- "$expected" <(completions "$@")
}

for man in "$source_dir"/*/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$man formats with warnings: $warnings"
done

commands=$("$korvex" --help | section_words "Subcommands:")
[[ -n $commands ]] || fail "no commands found in korvex --help"
for command in $commands; do
  grep -q "^\.B korvex $command\b" "$man_page" || fail "man page: no synopsis for $command"
  offers "$command" korvex "" || fail "completion: command $command not offered"
  for option in $("$korvex" "$command" --help | long_options); do
    grep -qF -- "${option//-/\\-}" "$man_page" || fail "man page: $command $option not described"
    offers "$option" korvex "$command" - || fail "completion: $command $option not offered"
  done
  values=$("$korvex" "$command" --help | grep -o -- '--format [a-z|]*' | cut -d' ' -f2 | tr '|' '\n' || true)
  for value in $values; do
    offers "$value" korvex "$command" --format "" || fail "completion: $command --format $value not offered"
  done
done

for port in $("$korvex" ports | awk '{print $1}'); do
  offers "$port" korvex read "" || fail "completion: port $port not offered"
done
offers 'ACC\ Z' korvex read /dev/ttyS0 'ACC\ ' || fail "completion: channel ACC Z not offered"

for option in $("$logger_sim" --help 2>&1 | grep -o -- '^  --[a-z-]*'); do
  grep -qF -- "${option//-/\\-}" "$source_dir/sim/logger_sim.1" || fail "man page: logger_sim $option not described"
done
for fault in $("$logger_sim" --help 2>&1 | sed -n 's/^  --fault [A-Z]* *//p' | tr ',' ' '); do
  grep -qxF -- ".B ${fault//-/\\-}" "$source_dir/sim/logger_sim.1" || fail "man page: logger_sim --fault $fault not described"
done

((failures == 0)) || exit 1
echo "program docs: $(wc -w <<<"$commands") korvex commands and logger_sim checked"
