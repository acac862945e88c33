#!/bin/sh
# Checks korvex_1.dll without running it: exactly the five exports by name at
# their fixed ordinals, and imports from system DLLs only (WS2_32.dll for the
# network ports).
# usage: check_dll.sh OBJDUMP DLL
set -eu
objdump=$1
dll=$2
dump=$("$objdump" -p "$dll")

expected_exports="1 TxRx
2 WakeUp
3 CloseComport
4 OpenComport
5 GetDLLVersion"
system_dlls="kernel32.dll msvcrt.dll ws2_32.dll"

base=$(printf '%s\n' "$dump" | sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p')
address_count=$(printf '%s\n' "$dump" | awk '/^Export Address Table --/{on=1; next} on && /^$/{exit} on' | grep -c 'Export RVA' || true)
named=$(printf '%s\n' "$dump" |
  awk -v base="$base" '/^\[Ordinal\/Name Pointer\] Table/{on=1; next}
    on && /^$/{exit}
    on { gsub(/[][]/, " "); print $1 + base, $2 }' | sort -n)

status=0
if [ "$named" != "$expected_exports" ] || [ "$address_count" -ne 5 ]; then
  echo "exports of $dll differ; expected (ordinal name):"
  echo "$expected_exports"
  echo "found ($address_count in the address table):"
  echo "$named"
  status=1
fi

for import in $(printf '%s\n' "$dump" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z'); do
  case " $system_dlls " in
    *" $import "*) ;;
    *) echo "$dll imports from $import, which is not a system DLL"; status=1 ;;
  esac
done
exit $status
