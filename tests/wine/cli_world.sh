#!/usr/bin/env bash
# veltrin-cli.exe against a sandbox world: the development backend over HTTPS and
# veltrin-service.exe under Wine's service manager, both programs in a Wine prefix of their own
# booted inside the world's client machine, so that everything Windows does there (names, HTTPS,
# the service's resolver) goes through that machine's network. The backend's test authority is
# trusted in a private view of the system's CA bundle that only this prefix's processes see.
#
#   cli_world.sh up DIR          the world, the prefix and the installed, running service
#   cli_world.sh case DIR NAME   one case (see the functions case_* below)
#   cli_world.sh down DIR        the service uninstalled, the prefix ended, the world removed
#
# Needs root (the world's namespaces), jq and the host tree's development backend. Exit status
# 77 (ctest: skipped) with the reason where Wine is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
wine_sh=$here/wine.sh
: "${VELTRIN_EXE_DIR:?the folder of the built Windows programs}"
: "${VELTRIN_VERSION:?the version the programs report}"
instance=wincli
ns=vt-client-$instance
world=/run/veltrin-sandbox/world-$instance.json
action=$1
dir=$2
install=$dir/install
prefix=$dir/prefix
# The Unix folders behind the user's known folders, the service's data directory and the ring log.
user_dir() { echo "$prefix/drive_c/users/$(id -un)"; }
data_dir=$prefix/drive_c/ProgramData/Veltrin

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    fail "$what"
  fi
}
# Whether text (the second argument) has a line matching the pattern.
has() { grep -q -- "$1" <<<"$2"; }
sandbox() { "$repo/scripts/sandbox" --instance "$instance" "$@"; }

# A Windows program of the prefix in the client machine, the private CA view and English texts.
in_wine() {
  ip netns exec "$ns" unshare --mount --propagation private \
    sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' "$dir/roots.crt" \
    env VELTRIN_WINEPREFIX="$prefix" LC_ALL=C.UTF-8 LANGUAGE= "$wine_sh" "$@"
}
# veltrin-cli.exe with ARGS; its standard output in $out, standard error in $err, status in $rc.
cli() {
  local input=${stdin-}
  rc=0
  out=$(printf '%s' "$input" | in_wine "Z:$install/veltrin-cli.exe" "$@" 2>"$dir/err") || rc=$?
  err=$(cat "$dir/err")
  out=${out//$'\r'/}
  err=${err//$'\r'/}
  printf '$ veltrin-cli %s\n%s\n%s\n(exit %d)\n' "$*" "$out" "$err" "$rc"
}
# The same with --json, the answer checked to be one JSON object.
jcli() {
  cli --json "$@"
  jq -e 'type == "object"' <<<"$out" >/dev/null || fail "veltrin-cli --json $* printed no JSON object"
}
service() { in_wine "Z:$install/veltrin-service.exe" "$@"; }
# What the service itself reports: its state over the pipe, its diagnostics line, its log.
service_state() { service status | tr -d '\r' | jq -r '.state // "none"'; }
diagnostics() { service dumplog | tr -d '\r'; }
# net stop|start Veltrin, tried up to five times a second apart (a service still starting or
# stopping refuses the request); what net.exe said each time is printed.
service_control() {
  local said
  for _ in 1 2 3 4 5; do
    said=$(in_wine net "$1" Veltrin 2>&1) && return 0
    echo "net $1 Veltrin: ${said//$'\r'/}"
    sleep 1
  done
  fail "net $1 Veltrin"
}
# Why the backend may be out of reach from the client machine: its names there, an HTTPS request
# made with the same trust by the system's own tools, the backend's log, and the same request
# made by Windows (WinHTTP's trace).
explain_network() {
  local url host
  url=$(jq -r '.backend.url' "$world")
  echo "--- the backend from the client machine ($url)"
  for host in $(jq -r '.backend.hosts[]' "$world"); do
    echo "hosts: $(ip netns exec "$ns" getent hosts "$host" || echo "$host: not resolved")"
  done
  ip netns exec "$ns" curl -sS --max-time 10 --cacert "$dir/roots.crt" -o /dev/null \
    -w 'curl: HTTP %{http_code} from %{remote_ip}\n' "$url" 2>&1 || true
  echo "--- the backend's log (last lines)"
  tail -n 20 "$(jq -r '.backend.log' "$world")" 2>&1 || true
  echo "--- WinHTTP's trace of the same request (its connection, status and error lines)"
  stdin=$'veltrin-demo\n' VELTRIN_WINEDEBUG=+winhttp,+secur32,+crypt cli login nobody@veltrin.test --password-stdin \
    >/dev/null 2>&1 || true
  grep -E 'err:|warn:|WinHttpSendRequest|WinHttpReceiveResponse|netconn|resolve|connect|status|error' "$dir/err" |
    tail -n 40 || true
}
backend_devices() { sandbox ctl devices "$1"; }
# The authenticator code the seeded account's secret gives now (RFC 6238, 30 s, SHA-1, 6 digits).
totp() {
  python3 - <<'PY'
import base64, hashlib, hmac, struct, time
key = base64.b32decode("JBSWY3DPEHPK3PXP")
mac = hmac.new(key, struct.pack(">Q", int(time.time()) // 30), hashlib.sha1).digest()
off = mac[-1] & 15
print("%06d" % ((struct.unpack(">I", mac[off:off + 4])[0] & 0x7FFFFFFF) % 1000000))
PY
}
# A secret may be in the vault's files only sealed: none holds it, or the e-mail, as plain text.
vault_sealed() {
  local vault f
  vault="$(user_dir)/AppData/Local/Veltrin/vault"
  [ -n "$(ls -A "$vault" 2>/dev/null)" ] || return 1
  for f in "$vault"/*; do
    if grep -aqF -e "$1" -e "refresh_token" -e "private_key" "$f"; then return 1; fi
  done
}
vault_empty() {
  local vault
  vault="$(user_dir)/AppData/Local/Veltrin/vault"
  [ -z "$(ls -A "$vault" 2>/dev/null)" ]
}

up() {
  command -v jq >/dev/null || fail "jq is not installed (scripts/setup installs it)"
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the sandbox world needs root"
    exit 77
  fi
  if ! command -v wine64 >/dev/null && ! command -v wine >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
    echo "SKIPPED: Wine is not installed (scripts/setup installs wine64)"
    exit 77
  fi
  down_quietly
  rm -rf "$dir" && mkdir -p "$install"
  # The world belongs to the test driver, which outlives this script and runs "down" at the end.
  VELTRIN_SANDBOX_OWNER=$PPID sandbox up
  local ca
  ca=$(jq -r '.backend.ca_file // empty' "$world")
  [ -n "$ca" ] || fail "the sandbox has no backend (is the host tree's veltrin-devbackend built?)"
  cat /etc/ssl/certs/ca-certificates.crt "$ca" >"$dir/roots.crt"
  ip netns exec "$ns" curl -sS --max-time 20 --retry 5 --retry-connrefused --cacert "$dir/roots.crt" -o /dev/null \
    "$(jq -r '.backend.url' "$world")" || { explain_network; fail "the backend does not answer from the client machine"; }
  cp "$VELTRIN_EXE_DIR/veltrin-service.exe" "$VELTRIN_EXE_DIR/veltrin-cli.exe" "$install/"
  # The shipped allowlist names the world's two servers: a connect passes the service's checks
  # and reaches the tunnel, which has no driver under Wine.
  jq '{version: 1, tunnel_pool: .pool, hosts: [.servers[].host], ips: [], ports: [.servers[].port]}' "$world" \
    >"$install/allowlist.default.json"
  in_wine boot
  service install || fail "veltrin-service.exe install"
  local st=none
  for _ in $(seq 50); do
    st=$(service_state 2>/dev/null || true)
    [ "$st" = disconnected ] && break
    sleep 0.2
  done
  [ "$st" = disconnected ] || fail "the service did not answer over its pipe (state $st)"
  echo "world $instance up, service installed in $prefix"
}

down_quietly() {
  if [ -d "$prefix" ] && ip netns list | grep -qw "^$ns"; then
    service uninstall --purge >/dev/null 2>&1 || true
  fi
  [ -d "$prefix" ] && VELTRIN_WINEPREFIX=$prefix "$wine_sh" stop >/dev/null 2>&1 || true
  sandbox down >/dev/null 2>&1 || true
}

# --- the cases, in the order the test driver runs them ----------------------------------------

case_version() {
  cli version
  check "version exits 0 with the program's version" [ "$rc" -eq 0 -a "$out" = "veltrin-cli $VELTRIN_VERSION" ]
  jcli version
  check "--json version" [ "$(jq -r .version <<<"$out")" = "$VELTRIN_VERSION" ]
}

case_status() {
  jcli status
  check "status is served by the service over its pipe" [ "$rc" -eq 0 ]
  check "the state is the service's" [ "$(jq -r .state <<<"$out")" = "$(service_state)" ]
  check "nobody is signed in" [ "$(jq -r .signed_in <<<"$out")" = false ]
  # Without the service the answer says so and fails. Wine's net.exe asks the service to stop
  # and does not wait for it; a request that came while the service was busy is sent again.
  service_control stop
  for _ in $(seq 50); do
    cli status >/dev/null
    [ "$rc" -ne 0 ] && break
    sleep 0.2
  done
  cli status
  check "with the service stopped, status fails" [ "$rc" -eq 1 ]
  check "and says the service is not running" has "service is not running" "$err"
  service_control start
  for _ in $(seq 50); do
    [ "$(service_state 2>/dev/null || true)" = disconnected ] && break
    sleep 0.2
  done
  cli status
  check "once started again, status answers" [ "$rc" -eq 0 ]
}

case_login_demo() {
  stdin=$'veltrin-demo\n' cli login demo@veltrin.test --password-stdin
  [ "$rc" -eq 0 ] || explain_network
  check "login with the demo account exits 0" [ "$rc" -eq 0 ]
  check "and names the account" has "demo@veltrin.test" "$out"
  local devices
  devices=$(backend_devices demo@veltrin.test)
  check "the backend holds one device for the account" [ "$(jq '.devices | length' <<<"$devices")" -eq 1 ]
  check "the device is enrolled as a Windows computer" [ "$(jq -r '.devices[0].platform' <<<"$devices")" = windows ]
  check "the vault holds the session, sealed with DPAPI" vault_sealed demo@veltrin.test
  jcli status
  check "status says signed in" [ "$(jq -r .signed_in <<<"$out")" = true ]
}

case_servers() {
  jcli servers
  check "servers exits 0" [ "$rc" -eq 0 ]
  check "the locations are the backend's" \
    [ "$(jq -c '[.servers[].name] | sort' <<<"$out")" = "$(jq -c '[.servers[].name] | sort' "$world")" ]
}

case_select() {
  local id settings
  jcli servers
  id=$(jq -r '.servers[] | select(.name == "se2") | .id' <<<"$out")
  cli select "$id"
  check "select $id exits 0" [ "$rc" -eq 0 ]
  jcli servers
  check "se2 is the selected location" [ "$(jq -r '.servers[] | select(.selected) | .name' <<<"$out")" = se2 ]
  settings="$(user_dir)/AppData/Roaming/Veltrin/settings.json"
  check "the choice is in settings.json in the roaming Veltrin folder" \
    [ "$(jq -r .selected_server_id "$settings" 2>/dev/null)" = "$id" ]
  cli select 999999
  check "an unknown location is refused" [ "$rc" -eq 1 ]
}

case_devices() {
  local backend
  jcli devices
  check "devices exits 0" [ "$rc" -eq 0 ]
  backend=$(backend_devices demo@veltrin.test)
  check "the list is the backend's" \
    [ "$(jq -c '[.devices[].id]' <<<"$out")" = "$(jq -c '[.devices[].id]' <<<"$backend")" ]
  check "this computer is marked" [ "$(jq '[.devices[] | select(.this_computer)] | length' <<<"$out")" -eq 1 ]
}

case_kill_switch() {
  cli kill-switch on
  check "kill-switch on exits 0" [ "$rc" -eq 0 ]
  check "the service holds the preference" has "kill_switch=yes" "$(diagnostics)"
  cli kill-switch off
  check "the service holds it off again" has "kill_switch=no" "$(diagnostics)"
}

case_diagnostics() {
  cli diagnostics
  check "diagnostics exits 0" [ "$rc" -eq 0 ]
  check "the report is the service's" has "^Veltrin $VELTRIN_VERSION" "$out"
  check "it gives the wanted state and the preferences" has "want_connected=no auto_connect=no kill_switch=no" "$out"
}

case_connect() {
  cli kill-switch on
  jcli connect
  check "connect fails: Wine has no WireGuard driver" [ "$rc" -eq 1 ]
  check "with the service's answer for a tunnel that stopped" \
    [ "$(jq -r .error <<<"$out")" = "The connection stopped unexpectedly." ]
  local report
  report=$(diagnostics)
  check "the connection stays wanted, the kill switch stays on" \
    has "want_connected=yes auto_connect=no kill_switch=yes" "$report"
  check "the service's log names the missing driver library" has "wireguard.dll" "$(service log)$report"
  cli disconnect
  check "disconnect exits 0" [ "$rc" -eq 0 ]
  check "nothing is wanted any more" has "want_connected=no" "$(diagnostics)"
  check "the service is disconnected" [ "$(service_state)" = disconnected ]
  cli kill-switch off
}

case_logout() {
  jcli logout
  check "logout exits 0 and removed the device" [ "$rc" -eq 0 -a "$(jq -r .device_removed <<<"$out")" = true ]
  check "the backend lists no device" [ "$(backend_devices demo@veltrin.test | jq '.devices | length')" -eq 0 ]
  check "the vault is empty" vault_empty
  jcli status
  check "status says signed out" [ "$(jq -r .signed_in <<<"$out")" = false ]
}

case_login_totp() {
  stdin=$'veltrin-demo\n' jcli login totp@veltrin.test --password-stdin
  check "without the authenticator code the login is refused" \
    [ "$rc" -eq 1 -a "$(jq -r .code <<<"$out")" = totp_required ]
  check "no device was enrolled" [ "$(backend_devices totp@veltrin.test | jq '.devices | length')" -eq 0 ]
  stdin="veltrin-demo"$'\n'"$(totp)"$'\n' cli login totp@veltrin.test --password-stdin
  check "with the code from the second line it succeeds" [ "$rc" -eq 0 ]
  check "and names the account" has "totp@veltrin.test" "$out"
  check "the backend holds the device" [ "$(backend_devices totp@veltrin.test | jq '.devices | length')" -eq 1 ]
  cli logout
  check "logout removes it again" [ "$(backend_devices totp@veltrin.test | jq '.devices | length')" -eq 0 ]
}

case "$action" in
  up) up ;;
  down)
    down_quietly
    rm -rf "$dir"
    ;;
  case)
    [ -f "$world" ] && [ -d "$prefix" ] || fail "the world is not up (cli_world.sh up)"
    "case_${3//-/_}"
    ;;
  *)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
