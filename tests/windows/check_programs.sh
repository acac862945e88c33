#!/bin/sh
# Checks the Windows programs without running them (also for i686, which
# cannot run here): each imports from system DLLs only, besides the link
# library it links at load time and exactly the entry points it uses from it;
# test_korvex.exe links no link library (it loads korvex_1.dll at run time),
# nor does korvex_path.exe, the installer's PATH editor. korvex.exe (64-bit
# only) may also use Winsock and the certificate store (serve, MQTT, TLS);
# korvex_service.exe (64-bit only), which starts it, links no link library.
# korvex_1.dll's names are plain on i686 too; the KORVEX_2 stand-in keeps the
# compiler's __stdcall decoration (@ bytes of arguments), which is left out here.
# usage: check_programs.sh OBJDUMP DEMO_LINK_1.exe DEMO_LINK_2.exe test_korvex.exe korvex_path.exe
#        [korvex.exe korvex_service.exe]
set -eu
objdump=$1
system_dlls="kernel32.dll user32.dll gdi32.dll comctl32.dll shell32.dll advapi32.dll msvcrt.dll"
status=0

# imports EXE DLL: the names EXE imports from DLL, sorted, one a line.
imports() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    /DLL Name:/ { on = (tolower($3) == dll) ; next }
    on && /^\t[0-9a-f]+[ \t]+[0-9]+ +[A-Za-z_@0-9]+$/ { print $NF }
    on && /^$/ { on = 0 }' | sort
}

check() {  # check EXE LINK_DLL EXPECTED_IMPORTS [DECORATION_PATTERN]
  exe=$1 link=$2 expected=$3 decoration=${4:-}
  for dll in $("$objdump" -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case " $system_dlls $link " in
      *" $dll "*) ;;
      *) echo "$exe imports from $dll, which is neither a system DLL nor its link library"; status=1 ;;
    esac
  done
  [ -z "$link" ] && return
  found=$(imports "$exe" "$link" | sed "s/${decoration:-^\$}//" | sort | tr '\n' ' ')
  if [ "$found" != "$expected" ]; then
    echo "$exe imports from $link: $found; expected: $expected"
    status=1
  fi
}

check "$2" korvex_1.dll "OpenComport TxRx "
check "$3" korvex_2.dll "CloseComport OpenComport TxRx " '@[0-9]*$'
check "$4" "" ""
check "$5" "" ""
[ $# -ge 7 ] && check "$7" "" ""
if [ $# -ge 6 ]; then
  system_dlls="$system_dlls ws2_32.dll crypt32.dll"
  check "$6" korvex_1.dll "CloseComport GetDLLVersion OpenComport TxRx WakeUp "
fi
exit $status
