#!/usr/bin/env bash
# The Windows installer under wine, per user and for all users: silent
# install with the PATH option, the files, shortcuts, Uninstall key and PATH
# entry where they belong, the installed programs working against the
# simulated logger on KORVEX_SIM_NORMAL, then the registered silent uninstall,
# after which nothing of it is left. Then a table of PATH values, each
# installed and uninstalled in both modes: the value holds the folder exactly
# once after the install and is back byte for byte, with its registry type,
# after the uninstall. A silent NSIS run exits 0 even when it fails, so the
# results count most.
# usage: installer_test.sh WINE SETUP_EXE PROGRAMS_TEST_EXE VERSION REGISTRY_VALUE_EXE
set -uo pipefail
wine=$1 setup=$2 programs_test=$3 version=$4 registry_value=$5
port=${KORVEX_SIM_NORMAL:?run through tests/windows/run_wine_tests.sh}
prefix=${WINEPREFIX:?run through tests/windows/run_wine_tests.sh}
path_values=$(mktemp -d "$prefix/../path-values.XXXXXX")
failed=0

# The setup's exit status when it had to leave the PATH as it was.
readonly exit_path_left_as_it_is=3
readonly REG_SZ=1 REG_EXPAND_SZ=2 REG_DWORD=4
# What Windows allows an environment variable, without its NUL.
readonly longest_environment_value=32766

fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
check() { local what=$1; shift; "$@" >/dev/null 2>&1 || fail "$what"; }
reg_query() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
windows_folder() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
windows_path() { winepath -w "$1" 2>/dev/null; }

# What the prefix holds outside wine's own folders and the temporary ones.
snapshot() {
  (cd "$prefix/drive_c" && find . \( -path ./windows -o -iname temp \) -prune -o -print | sort)
}

# The mode's Path value, byte for byte through registry_value. MODE: user or all.
environment_key() {
  if [[ $1 == all ]]; then echo 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
  else echo 'HKCU\Environment'; fi
}
# path_get MODE NAME: the value's type (a number, "none" when absent) on
# stdout, its data in $path_values/NAME.
path_get() {
  rm -f "$path_values/$2"
  "$wine" "$registry_value" get "$(environment_key "$1")" Path "$(windows_path "$path_values/$2")" 2>/dev/null |
    tr -d '\r'
}
# path_set MODE TYPE NAME: the value from $path_values/NAME; TYPE none deletes it.
path_set() {
  if [[ $2 == none ]]; then "$wine" "$registry_value" delete "$(environment_key "$1")" Path
  else "$wine" "$registry_value" set "$(environment_key "$1")" Path "$2" "$(windows_path "$path_values/$3")"; fi
}
# path_is MODE TYPE NAME: whether the value has TYPE and the data in NAME.
path_is() {
  [[ $(path_get "$1" now) == "$2" ]] && { [[ $2 == none ]] || cmp -s "$path_values/$3" "$path_values/now"; }
}
# encode NAME TEXT: TEXT as the registry holds it, NUL-terminated UTF-16, in NAME.
encode() { { printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0'; } >"$path_values/$1"; }
decode() { iconv -f UTF-16LE -t UTF-8 "$path_values/$1" 2>/dev/null | tr -d '\0'; }
# How many entries of the PATH text in NAME are FOLDER, compared as Windows does.
entries_equal() { decode "$1" | tr ';' '\n' | grep -icxF -- "$2"; }

# mode: "user" or "all"
mode_option() { [[ $1 == all ]] && echo /AllUsers; }
install_folder() {
  if [[ $1 == all ]]; then echo "$(windows_folder ProgramW6432)\\korvex"
  else echo "$(windows_folder LOCALAPPDATA)\\Programs\\korvex"; fi
}

uninstall_key() {
  local hive=HKCU; [[ $1 == all ]] && hive=HKLM
  echo "$hive\Software\Microsoft\Windows\CurrentVersion\Uninstall\korvex"
}

# uninstall_quietly MODE ARGUMENTS...: the uninstaller, waited for: it goes on
# from a copy of itself, and removes the folder, then the Start-menu folder,
# then its Uninstall key, last.
uninstall_quietly() {
  local key; key=$(uninstall_key "$1")
  local folder; folder=$(unix_path "$(install_folder "$1")")
  shift
  "$wine" "$folder/uninstall.exe" "$@" >/dev/null 2>&1
  for _ in $(seq 100); do [[ -e $folder ]] || break; sleep 0.2; done
  for _ in $(seq 20); do reg_query "$key" | grep -q . || break; sleep 0.5; done
}

run_mode() {
  local mode=$1 option; option=$(mode_option "$mode")
  local folder; folder=$(unix_path "$(install_folder "$mode")")
  local key; key=$(uninstall_key "$mode")
  local menu_root=APPDATA; [[ $mode == all ]] && menu_root=ProgramData
  local menu; menu=$(unix_path "$(windows_folder $menu_root)\\Microsoft\\Windows\\Start Menu\\Programs\\korvex")
  local files_before path_type_before
  files_before=$(snapshot)
  path_type_before=$(path_get "$mode" "$mode-before")

  "$wine" "$setup" /S /AddToPath $option >/dev/null 2>&1

  for file in korvex.exe korvex_service.exe korvex_1.dll DEMO_LINK_1.exe DEMO_LINK_2.exe korvex_2.dll test_korvex.exe README.txt \
              uninstall.exe include/korvex_1.h include/korvex_1_results.h lib/korvex_1.dll.a lib/korvex_1.def \
              x86/korvex_1.dll chart.js/chart.min.js chart.js/copyright; do
    check "$mode: $folder/$file installed" test -f "$folder/$file"
  done
  check "$mode: x86/korvex_1.dll is the 32-bit DLL" grep -q 'PE32 executable' <(file "$folder/x86/korvex_1.dll")
  for shortcut in DEMO_LINK_1 DEMO_LINK_2 test_korvex; do
    check "$mode: Start-menu shortcut $shortcut" test -f "$menu/$shortcut.lnk"
  done
  check "$mode: Start-menu entry of the live page" grep -q 'URL=http://127.0.0.1:8470/' "$menu/korvex live page.url"
  local values; values=$(reg_query "$key")
  for value in "DisplayName.*korvex $version" "DisplayVersion.*$version" "Publisher.*korvex" \
               "InstallLocation.*korvex" "UninstallString.*uninstall.exe" "QuietUninstallString.*uninstall.exe\" /S" \
               "EstimatedSize.*0x" "NoModify.*0x1" "NoRepair.*0x1"; do
    [[ $values =~ $value ]] || fail "$mode: Uninstall key value $value (key: $values)"
  done
  path_get "$mode" "$mode-installed" >/dev/null
  [[ $(entries_equal "$mode-installed" "$(install_folder "$mode")") == 1 ]] ||
    fail "$mode: PATH has the folder ($(decode "$mode-installed"))"

  local output
  output=$("$wine" "$folder/korvex.exe" version 2>&1 | tr -d '\r')
  [[ $output == *"$version"* ]] || fail "$mode: installed korvex.exe version: $output"
  output=$("$wine" "$folder/korvex.exe" read "$port" 2>&1 | tr -d '\r')
  [[ $output == *"1002.6 mbar"* ]] || fail "$mode: installed korvex.exe read $port: $output"
  KORVEX_INSTALLED_TEST_KORVEX=$(windows_path "$folder/test_korvex.exe") \
    "$wine" "$programs_test" --gtest_filter='InstalledTestKorvex.*' >"$prefix/../installed-test.log" 2>&1 ||
    fail "$mode: installed test_korvex.exe loads the installed DLL: $(cat "$prefix/../installed-test.log")"

  # The registered quiet uninstall.
  local quiet; quiet=$(reg_query "$key" /v QuietUninstallString | sed -n 's/.*REG_SZ *//p')
  local arguments=${quiet#*\" }
  uninstall_quietly "$mode" $arguments
  local files_after; files_after=$(snapshot)
  # The service's folder of an all-users install is the user's: kept.
  local expected_after=$files_before
  if [[ $mode == all ]]; then
    expected_after=$(printf '%s\n' "$files_before" ./ProgramData/korvex ./ProgramData/korvex/service.args \
                     ./ProgramData/korvex/site.toml | sort)
    rm -rf "$prefix/drive_c/ProgramData/korvex"
  fi
  [[ $files_after == "$expected_after" ]] ||
    fail "$mode: files left after uninstall: $(diff <(echo "$expected_after") <(echo "$files_after") | sed -n 's/^[<>] //p' | tr '\n' ' ')"
  reg_query "$key" | grep -q . && fail "$mode: Uninstall key left"
  reg_query 'HKLM\SYSTEM\CurrentControlSet\Services\korvex' | grep -q . && fail "$mode: service left"
  path_is "$mode" "$path_type_before" "$mode-before" || fail "$mode: PATH not as before"
}

# long_path LENGTH: real-looking entries, %VAR% ones among them, exactly LENGTH characters.
long_path() {
  local path='%SystemRoot%\system32;%SystemRoot%;%USERPROFILE%\bin' i=0
  while ((${#path} < $1)); do path+=";C:\\Tools\\package-$((i++))\\bin"; done
  path=${path:0:$1}
  [[ $path == *\; ]] && path="${path%;}x"
  echo "$path"
}

# The PATH values: NAME|TYPE|TEXT|ENTRY, TYPE a registry type or none (no
# Path); FOLDER in TEXT stands for the install folder; ENTRY, when given, is
# appended between install and uninstall, as another program would, and must
# stay. A value that is not text is left as it is, and so is one that would
# grow beyond what Windows allows an environment variable.
path_cases=(
  "entries before|$REG_EXPAND_SZ|C:\\Tools;%USERPROFILE%\\bin|"
  "trailing separator|$REG_EXPAND_SZ|C:\\Tools;C:\\Other;|"
  "%VAR% entries and an empty one in plain text|$REG_SZ|%USERPROFILE%\\bin;;%SystemRoot%\\system32|"
  "entries before and after|$REG_EXPAND_SZ|C:\\Tools;C:\\Other|C:\\Later"
  "the folder there already, among others|$REG_EXPAND_SZ|C:\\Tools;FOLDER;C:\\Other|"
  "1,259 characters|$REG_EXPAND_SZ|$(long_path 1259)|"
  "8,000 characters|$REG_EXPAND_SZ|$(long_path 8000)|"
  "32,766 characters|$REG_EXPAND_SZ|$(long_path 32766)|"
  "no Path|none||"
  "not text|$REG_DWORD||"
)

# path_case MODE CASE
path_case() {
  local mode=$1 name type text later
  IFS='|' read -r name type text later <<<"$2"
  local what="$mode, PATH $name" folder; folder=$(install_folder "$mode")
  text=${text//FOLDER/$folder}
  if [[ $type == "$REG_DWORD" ]]; then printf '\1\0\0\0' >"$path_values/before"; else encode before "$text"; fi
  path_set "$mode" "$type" before >/dev/null 2>&1 || { fail "$what: value not set"; return; }
  local expected_status=0
  if [[ $type == "$REG_DWORD" ]] || ((${#text} + 1 + ${#folder} > longest_environment_value)); then
    expected_status=$exit_path_left_as_it_is
  fi

  # Each install starts without the service's folder: the example site file
  # it writes names no logger, so the service is registered and not started.
  # Started over the example left by the case before, it would end at once,
  # and whether the setup saw it running or failed (exit status 4) is a race.
  rm -rf "$prefix/drive_c/ProgramData/korvex"
  "$wine" "$setup" /S /AddToPath $(mode_option "$mode") >/dev/null 2>&1
  local status=$?
  ((status == expected_status)) || fail "$what: setup exit status $status, not $expected_status"
  if ((expected_status == exit_path_left_as_it_is)); then
    path_is "$mode" "$type" before || fail "$what: changed by the install"
  else
    local installed_type; installed_type=$(path_get "$mode" installed)
    [[ $installed_type == "${type/none/$REG_EXPAND_SZ}" ]] || fail "$what: type $installed_type after install"
    local installed; installed=$(decode installed)
    [[ $(entries_equal installed "$folder") == 1 ]] || fail "$what: the folder not once after install: $installed"
    [[ $installed == "$text"* ]] || fail "$what: the install did not keep what was there"
    if [[ -n $later ]]; then
      encode installed "$installed;$later"
      path_set "$mode" "$installed_type" installed >/dev/null 2>&1
      text+=";$later"
      encode before "$text"
    fi
  fi
  uninstall_quietly "$mode" /S $(mode_option "$mode")
  path_is "$mode" "$type" before || fail "$what: not back after uninstall: $(decode now | cut -c1-200)"
}

run_mode user
run_mode all
# What the path cases' all-users installs leave of the service's folder.
trap 'rm -rf "$prefix/drive_c/ProgramData/korvex"' EXIT
for mode in user all; do
  original_type=$(path_get "$mode" "$mode-original")
  for path_case in "${path_cases[@]}"; do path_case "$mode" "$path_case"; done
  path_set "$mode" "$original_type" "$mode-original" >/dev/null 2>&1
done
if ((failed)); then
  echo "$failed check(s) failed"
  exit 1
fi
echo "installer: per-user and all-users install and uninstall as expected, the PATH cases back byte for byte"
