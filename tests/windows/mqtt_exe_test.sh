#!/usr/bin/env bash
# korvex.exe watch --mqtt under wine to a Linux mosquitto: a QoS 1 subscriber
# gets every reading, the broker stopped and started meanwhile; TLS with a
# CA made here, and without a CA file the Windows certificate store decides.
# usage: mqtt_exe_test.sh WINE KORVEX_EXE
set -uo pipefail
wine=$1 korvex=$2
normal=${KORVEX_SIM_NORMAL:?run through tests/windows/run_wine_tests.sh}
spare=${KORVEX_SIM_SPARE:?run through tests/windows/run_wine_tests.sh}

out=$(mktemp -d /tmp/korvex-mqtt-exe.XXXXXX)
broker= subscriber=
stop() { [[ -n $1 ]] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null; }
cleanup() {
  stop "$subscriber"
  stop "$broker"
  rm -rf "$out"
}
trap cleanup EXIT
passed=0 failed=0

windows() { echo "Z:${1//\//\\}"; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# listening PORT: whether something listens on the loopback PORT.
listening() { grep -q "$(printf '0100007F:%04X 00000000:0000 0A' "$1")" /proc/net/tcp; }

verdict() {
  if [[ $2 == true ]]; then
    passed=$((passed + 1))
    return
  fi
  failed=$((failed + 1))
  printf 'FAILED: %s\n%s\n\n' "$1" "${3:-}"
}

# The test's own CA, a broker certificate for localhost from it, and a CA
# that signed nothing here.
ssl() { openssl "$@" >>"$out/openssl.log" 2>&1; }
ssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=korvex-test-ca -keyout "$out/ca.key" -out "$out/ca.crt"
ssl req -newkey rsa:2048 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost \
  -keyout "$out/broker.key" -out "$out/broker.csr"
ssl x509 -req -in "$out/broker.csr" -CA "$out/ca.crt" -CAkey "$out/ca.key" -CAcreateserial -days 2 \
  -copy_extensions copy -out "$out/broker.crt"

plain=$(free_port) secure=$(free_port)
# Run as root, mosquitto would switch to its own user, which cannot read our files.
printf '%s\n' "user $(id -un)" "per_listener_settings true" "persistence true" "persistence_location $out/" \
  "listener $plain 127.0.0.1" "allow_anonymous true" \
  "listener $secure 127.0.0.1" "allow_anonymous true" "cafile $out/ca.crt" "certfile $out/broker.crt" \
  "keyfile $out/broker.key" >"$out/mosquitto.conf"
start_broker() {
  mosquitto -c "$out/mosquitto.conf" >>"$out/broker.log" 2>&1 &
  broker=$!
  for _ in $(seq 50); do listening "$plain" && listening "$secure" && return; sleep 0.1; done
  echo "mosquitto did not start:" >&2
  cat "$out/broker.log" >&2
  exit 1
}
start_broker
# A lasting QoS 1 session: what arrives while it is away waits for it.
mosquitto_sub -h 127.0.0.1 -p "$plain" -q 1 -c -i korvex-wine-test -t 'site/#' -F '%t %p' >"$out/received" 2>&1 &
subscriber=$!
sleep 1

# 40 reads a quarter second apart; the broker away for 3 s in between.
"$wine" "$korvex" watch "$normal" --interval 0.25 --count 40 --format json --output "$(windows "$out/local.json")" \
  --mqtt "mqtt://127.0.0.1:$plain/site" --mqtt-client-id korvex-wine >"$out/watch.out" 2>"$out/watch.err" &
watch=$!
sleep 4
stop "$broker"
sleep 3
start_broker
wait "$watch"
status=$?
tr -d '\r' <"$out/local.json" | sed "s|^|site/$normal |" | sort >"$out/expected"
for _ in $(seq 100); do
  [[ -z $(comm -23 "$out/expected" <(sort "$out/received")) ]] && break
  sleep 0.2
done
missing=$(comm -23 "$out/expected" <(sort "$out/received") | wc -l)
verdict "every one of $(wc -l <"$out/expected") readings arrives, the broker stopped and started meanwhile" \
  "$([[ $status == 0 && -s $out/expected && $missing == 0 ]] && echo true)" \
  "status $status, $missing missing; korvex.exe said: $(tr -d '\r' <"$out/watch.err")"
verdict "the outage was seen and got over" \
  "$(grep -q 'connection lost' "$out/watch.err" && grep -q 'connected again' "$out/watch.err" && echo true)" \
  "$(tr -d '\r' <"$out/watch.err")"

# tls CA_OPTION...: one read of the spare logger over TLS; status in $status.
tls() {
  "$wine" "$korvex" watch "$spare" --interval 0 --count 1 --format json --mqtt "mqtts://localhost:$secure/site" \
    --mqtt-client-id korvex-wine-tls "$@" >"$out/tls.out" 2>"$out/tls.err"
  status=$?
  tls_err=$(tr -d '\r' <"$out/tls.err")
}
tls --mqtt-ca "$(windows "$out/ca.crt")"
reading=$(tr -d '\r' <"$out/tls.out")
for _ in $(seq 50); do grep -qxF "site/$spare $reading" "$out/received" && break; sleep 0.2; done
verdict "a reading over TLS with the test's CA" \
  "$([[ $status == 0 ]] && grep -qxF "site/$spare $reading" "$out/received" && echo true)" "$tls_err"
# The test's CA is in no system store: without a CA file the broker is refused.
tls
verdict "without a CA file, the Windows certificate store decides (the test's CA is not in it)" \
  "$([[ $status == 1 && $tls_err == *"TLS failed: certificate verify failed"* ]] && echo true)" "$tls_err"

echo "$passed passed, $failed failed"
((failed == 0))
