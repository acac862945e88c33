#!/usr/bin/env bash
# Renders each window after a successful Read against simulated loggers to a
# PNG: demo_link_1.png, demo_link_2.png and test_korvex.png. The window tests
# do the reading; this asks them to save what they show (offscreen Qt, no
# display needed).
# Usage: demo/screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs)
set -euo pipefail
build=${1:-build}
out=${2:-docs}
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen KORVEX_SCREENSHOT_DIR=$(cd "$out" && pwd)
"$build/tests/demo/demo_link_1_test" --gtest_filter='*ReadShowsBothLoggersValues*'
"$build/tests/demo/demo_link_2_standin_test"
"$build/tests/test_korvex/test_korvex_dialog_tests" --gtest_filter='*EveryButtonCallsTheLibrary*'
ls -l "$out"/demo_link_1.png "$out"/demo_link_2.png "$out"/test_korvex.png
