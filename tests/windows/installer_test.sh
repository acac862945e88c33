#!/usr/bin/env bash
# The Windows installer under wine, per user and for all users: silent
# install with the PATH option, the files, shortcuts, Uninstall key and PATH
# entry where they belong, the installed programs working against the
# simulated logger on KORVEX_SIM_NORMAL, then the registered silent uninstall,
# after which nothing of it is left. A silent NSIS run exits 0 even when it
# fails, so only the results count.
# usage: installer_test.sh WINE SETUP_EXE PROGRAMS_TEST_EXE VERSION
set -uo pipefail
wine=$1 setup=$2 programs_test=$3 version=$4
port=${KORVEX_SIM_NORMAL:?run through tests/windows/run_wine_tests.sh}
prefix=${WINEPREFIX:?run through tests/windows/run_wine_tests.sh}
failed=0

fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
check() { local what=$1; shift; "$@" >/dev/null 2>&1 || fail "$what"; }
reg_query() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
windows_folder() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }

# What the prefix holds outside wine's own folders and the temporary ones.
snapshot() {
  (cd "$prefix/drive_c" && find . \( -path ./windows -o -iname temp \) -prune -o -print | sort)
}

# mode: "user" or "all"
run_mode() {
  local mode=$1 hive environment_key option=""
  if [[ $mode == all ]]; then
    hive=HKLM option=/AllUsers
    environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
    local folder; folder=$(unix_path "$(windows_folder ProgramW6432)\\korvex")
    local menu; menu=$(unix_path "$(windows_folder ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs\\korvex")
  else
    hive=HKCU
    environment_key='HKCU\Environment'
    local folder; folder=$(unix_path "$(windows_folder LOCALAPPDATA)\\Programs\\korvex")
    local menu; menu=$(unix_path "$(windows_folder APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\korvex")
  fi
  local key="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\korvex"
  local files_before path_before
  files_before=$(snapshot)
  path_before=$(reg_query "$environment_key" /v Path)

  "$wine" "$setup" /S /AddToPath $option >/dev/null 2>&1

  for file in korvex.exe korvex_1.dll DEMO_LINK_1.exe DEMO_LINK_2.exe korvex_2.dll test_korvex.exe README.txt \
              uninstall.exe include/korvex_1.h include/korvex_1_results.h lib/korvex_1.dll.a lib/korvex_1.def \
              x86/korvex_1.dll; do
    check "$mode: $folder/$file installed" test -f "$folder/$file"
  done
  check "$mode: x86/korvex_1.dll is the 32-bit DLL" grep -q 'PE32 executable' <(file "$folder/x86/korvex_1.dll")
  for shortcut in DEMO_LINK_1 DEMO_LINK_2 test_korvex; do
    check "$mode: Start-menu shortcut $shortcut" test -f "$menu/$shortcut.lnk"
  done
  local values; values=$(reg_query "$key")
  for value in "DisplayName.*korvex $version" "DisplayVersion.*$version" "Publisher.*korvex" \
               "InstallLocation.*korvex" "UninstallString.*uninstall.exe" "QuietUninstallString.*uninstall.exe\" /S" \
               "EstimatedSize.*0x" "NoModify.*0x1" "NoRepair.*0x1"; do
    [[ $values =~ $value ]] || fail "$mode: Uninstall key value $value (key: $values)"
  done
  local path_now; path_now=$(reg_query "$environment_key" /v Path)
  [[ $path_now == *korvex* ]] || fail "$mode: PATH has the folder ($path_now)"

  local output
  output=$("$wine" "$folder/korvex.exe" version 2>&1 | tr -d '\r')
  [[ $output == *"$version"* ]] || fail "$mode: installed korvex.exe version: $output"
  output=$("$wine" "$folder/korvex.exe" read "$port" 2>&1 | tr -d '\r')
  [[ $output == *"1002.6 mbar"* ]] || fail "$mode: installed korvex.exe read $port: $output"
  KORVEX_INSTALLED_TEST_KORVEX=$(winepath -w "$folder/test_korvex.exe" 2>/dev/null) \
    "$wine" "$programs_test" --gtest_filter='InstalledTestKorvex.*' >"$prefix/../installed-test.log" 2>&1 ||
    fail "$mode: installed test_korvex.exe loads the installed DLL: $(cat "$prefix/../installed-test.log")"

  # The registered quiet uninstall; the uninstaller goes on from a copy of itself.
  local quiet; quiet=$(reg_query "$key" /v QuietUninstallString | sed -n 's/.*REG_SZ *//p')
  local arguments=${quiet#*\" }
  "$wine" "$folder/uninstall.exe" $arguments >/dev/null 2>&1
  for _ in $(seq 100); do [[ -e $folder ]] || break; sleep 0.2; done
  local files_after; files_after=$(snapshot)
  [[ $files_after == "$files_before" ]] ||
    fail "$mode: files left after uninstall: $(diff <(echo "$files_before") <(echo "$files_after") | sed -n 's/^> //p' | tr '\n' ' ')"
  reg_query "$key" | grep -q . && fail "$mode: Uninstall key left"
  [[ $(reg_query "$environment_key" /v Path) == "$path_before" ]] || fail "$mode: PATH not as before"
}

run_mode user
run_mode all
if ((failed)); then
  echo "$failed check(s) failed"
  exit 1
fi
echo "installer: per-user and all-users install and uninstall as expected"
