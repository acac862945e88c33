#!/usr/bin/env bash
# Builds the Debian packages of a build folder, installs them with apt, uses
# them from outside the source tree as a user would, purges them again and
# checks that nothing of them is left. Needs root: it changes the system.
# Usage: tests/packaging/check_packages.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
source "$source_dir/tests/packaging/common.sh"
export DEBIAN_FRONTEND=noninteractive

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/*.deb)
packages=()
for deb in "${debs[@]}"; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
  dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's:/$::' >>"$work/paths"
done
echo "packages: ${packages[*]}"

apt-get install -y -o DPkg::Lock::Timeout=300 --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install failed"; }

cd "$work"
version=$(korvex version) || fail "korvex version failed"
[[ $version == "korvex "*", libkorvex_1 version 1" ]] || fail "unexpected version line '$version'"
man -w korvex >/dev/null || fail "no man page for korvex"
man -w logger_sim >/dev/null || fail "no man page for logger_sim"
for program in $(dpkg -L "${packages[@]}" | grep '^/usr/bin/'); do
  if ldd "$program" | grep -q 'not found'; then fail "$program: a library is not found"; fi
done
if [[ -x /usr/bin/test_korvex ]]; then
  expect_dialog_loads /usr/bin/test_korvex "$(dpkg -L libkorvex1 | grep '/libkorvex_1\.so\.1$')"
fi
if leaks=$(dpkg -L "${packages[@]}" | xargs -d '\n' grep -lsF -e "$build" -e "$source_dir"); then
  fail "build or source paths in installed files: $leaks"
fi

start_logger logger_sim
extract_c_example "$source_dir/README.md" read.c
for standard in c99 c11; do
  # shellcheck disable=SC2046 # pkg-config gives several words
  cc -std=$standard -pedantic-errors -Wall -Wextra -Werror read.c $(pkg-config --cflags --libs korvex_1) \
    -o read-$standard || fail "the README's C example does not build as $standard"
  expect_pressure ./read-$standard
done

cp "$source_dir/tests/packaging/consumer/CMakeLists.txt" .
cmake -S . -B consumer-build >/dev/null && cmake --build consumer-build >/dev/null ||
  fail "the CMake consumer does not build"
expect_pressure ./consumer-build/read

reading=$(korvex read "$work/logger1") || fail "korvex read failed"
[[ $reading == *"p = 1002.6 mbar"* ]] || fail "unexpected reading '$reading'"

# The Python package with the system's python3 and the engine of libkorvex1.
if [[ -d /usr/lib/python3/dist-packages/korvex ]]; then
  python_reading=$(env -u PYTHONPATH -u KORVEX_ENGINE /usr/bin/python3 -c \
    "import korvex; print(korvex.open('$work/logger1').read())") || fail "the Python package does not read"
  [[ $python_reading == *"p = 1002.6 mbar"* ]] || fail "unexpected Python reading '$python_reading'"
fi

# korvex serve from the package: its page's Chart.js comes from the package it depends on.
if korvex serve --help | grep -q -- '--listen'; then
  [[ $(dpkg-deb -f "$build"/korvex-tools_*.deb Depends) == *libjs-chart.js* ]] ||
    fail "korvex-tools does not depend on libjs-chart.js"
  korvex serve "$work/logger1" --interval 1 --listen 127.0.0.1:0 2>"$work/serve.err" &
  serve=$!
  for _ in $(seq 50); do grep -q 'serving on' "$work/serve.err" && break; sleep 0.1; done
  port=$(sed -n 's|.*serving on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.err")
  exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "korvex serve does not listen: $(cat "$work/serve.err")"
  printf 'GET /chart.js HTTP/1.0\r\n\r\n' >&3
  status=$(head -1 <&3)
  exec 3<&-
  kill "$serve"
  wait "$serve" || true
  [[ $status == "HTTP/1.1 200 OK"* ]] || fail "korvex serve gives no Chart.js: '$status' $(cat "$work/serve.err")"
fi
cd /

apt-get purge -y -o DPkg::Lock::Timeout=300 "${packages[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge failed"; }
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv 'not-installed'; then
    fail "$package is still known to dpkg"
  fi
done
# A folder another package owns (/usr/bin) stays; everything else must go.
while read -r path; do
  [[ -e $path || -L $path ]] || continue
  dpkg -S "$path" >/dev/null 2>&1 || fail "$path is left after the purge"
done <"$work/paths"
echo "packages: installed, used and purged cleanly ($version)"
