#!/usr/bin/env bash
# A staged `cmake --install` into a temporary prefix gives a tree that works
# after it is moved, and that holds no path of the build or source tree.
# Usage: tests/packaging/check_staged_install.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
source "$source_dir/tests/packaging/common.sh"

cmake --install "$build" --prefix "$work/stage" >/dev/null
if leaks=$(grep -rlF -e "$build" -e "$source_dir" "$work/stage"); then
  fail "build or source paths in installed files: $leaks"
fi

mv "$work/stage" "$work/moved"
bin=$work/moved/bin
version=$(env -u LD_LIBRARY_PATH "$bin/korvex" version) || fail "korvex version failed after the move"
[[ $version == "korvex "*", libkorvex_1 version 1" ]] || fail "unexpected version line '$version'"

if [[ -x $bin/test_korvex ]]; then
  expect_dialog_loads "$bin/test_korvex" "$(find "$work/moved" -name libkorvex_1.so.1)"
fi
start_logger "$bin/logger_sim"
reading=$(env -u LD_LIBRARY_PATH "$bin/korvex" read "$work/logger1") || fail "korvex read failed after the move"
[[ $reading == *"p = 1002.6 mbar"* ]] || fail "unexpected reading '$reading'"
echo "staged install: relocatable ($version)"
