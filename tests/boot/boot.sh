#!/usr/bin/env bash
# The package on a machine that systemd runs: a Debian container booted with systemd as PID 1 is
# the client machine of a sandbox world (it joins the world's client namespace, so the world's
# router counts every packet it sends), and the package under test is this tree's.
#   install    dpkg takes the systemd branch: veltrin.service active, enabled and answering;
#              both units (the service's and the tunnel host's it writes) pass systemd-analyze
#              verify, and their exposure (systemd-analyze security) is printed and held below
#              a ceiling
#   restarts   kill -9 of the service, more often than systemd's default start limit allows
#              within a minute: it comes back every time, the kill switch never drops and the
#              tunnel comes back
#   reboot     kill switch on, signed in, auto-connect on: the machine loses its kernel network
#              state and boots again; the network comes up only after network-pre.target (as
#              networkd or ifupdown bring it), the kill switch is in force before that target
#              (the journal's monotonic times), a prober sending from the first moment of boot
#              leaks nothing past the router, and the connection comes back by itself
#   upgrade    to a second build with the prober running: nothing leaks, the connection survives
#   resolved   with systemd-resolved running, connecting sets the tunnel's resolver on the tunnel
#              link, a lookup goes through the tunnel, disconnecting puts resolved back as it was
#   purge      no unit, filter, link or route is left and resolved is as it was
# The container's overlay, processes and cgroups go at the end, also on failure; a run killed
# before that leaves them to scripts/container reap (scripts/test runs it first).
# With --prepare, only the packages and the root file system are made (scripts/test runs that in
# the background while other tiers run, so that the tier itself finds the root file system built).
set -Eeuo pipefail
build=$(realpath "$1")
prepare=0
[ "${2:-}" = --prepare ] && prepare=1
repo=$(cd "$(dirname "$0")/../.." && pwd)
export VELTRIN_DEVBACKEND=$build/bin/veltrin-devbackend

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (containers and network namespaces)"; exit 77; }
for p in systemd-nspawn mmdebstrap nsenter; do
  command -v "$p" >/dev/null || { echo "skipped: $p is missing (scripts/setup installs it)"; exit 77; }
done
if [ "$prepare" -eq 0 ]; then
  "$repo/scripts/container" reap
  "$repo/scripts/sandbox" reap
fi

instance=bt$(($$ % 10000))
ns=vt-client-$instance
name=b$instance
# Exposure ceilings of systemd-analyze security (0 best, 10 worst): a loosened unit fails here.
max_service_exposure=5.0
max_tunnel_exposure=5.0
work=$(mktemp -d /tmp/veltrin-boottest.XXXXXX)
chmod 755 "$work"
start=$(date +%s)
step() { printf '\n== [%3d s] %s\n' $(($(date +%s) - start)) "$*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
sandbox() { "$repo/scripts/sandbox" --instance "$instance" "$@"; }
# shellcheck source=tests/package/world.sh
. "$repo/tests/package/world.sh"
box() { "$repo/scripts/container" exec "$name" "$@"; }
cli() { box env HOME=/root SSL_CERT_FILE=/etc/veltrin-world-ca.pem LANGUAGE=en veltrin-cli "$@"; }
status_field() { cli --json status | jq -r "$1"; }
wait_connected() {
  for _ in $(seq 150); do
    [ "$(status_field .state 2>/dev/null)" = connected ] && return 0
    sleep 0.2
  done
  cli status || true
  return 1
}
killswitch_table() { ip netns exec "$ns" nft list table inet veltrin >/dev/null 2>&1; }
through_tunnel() {
  sandbox reset
  box ping -c 3 -i 0.2 -W 2 10.66.0.1 >/dev/null || return 1
  [ "$(tunnel_packets)" -gt 0 ] && [ "$(outside_packets)" -eq 0 ]
}

cleanup() {
  local rc=$?
  trap - EXIT
  if [ "$rc" -ne 0 ] && "$repo/scripts/container" pid "$name" >/dev/null 2>&1; then
    echo "--- the container's journal of the service and the tunnel host"
    box journalctl -b -u veltrin.service -u veltrin-tunnel.service --no-pager 2>&1 | tail -n 40 || true
    echo "--- the service's log"
    box veltrin-service log 2>&1 | tail -n 30 || true
  fi
  "$repo/scripts/container" poweroff "$name" >/dev/null 2>&1 || true
  sandbox down >/dev/null 2>&1 || true
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

step "packages (this tree, revisions 1 and 2)"
mkdir -p "$work/debs"
deb1=$("$repo/scripts/package" --build-dir "$build" --revision 1 --out "$work/debs" | tail -n 1)
# The second build is the first with the next revision: only the version differs, as in an upgrade
# that changes nothing else (a second scripts/package run would double this step's time).
deb2=$work/debs/$(basename "$deb1" | sed 's/-1_/-2_/')
dpkg-deb -R "$deb1" "$work/deb2"
sed -i 's/^Version: \(.*\)-1$/Version: \1-2/' "$work/deb2/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -z1 --build "$work/deb2" "$deb2" >/dev/null
rm -rf "$work/deb2"
version=$(dpkg-deb -f "$deb1" Version)
version2=$(dpkg-deb -f "$deb2" Version)

step "root file system (built once, kept in $build/boot)"
t0=$(date +%s)
# The container has no network of its own to fetch with: the package's dependencies go in.
mapfile -t deps < <(dpkg-deb -f "$deb1" Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | sed '/^$/d')
rootfs=$("$repo/scripts/container" rootfs "$build/boot" "${deps[@]}")
echo "$rootfs ($(($(date +%s) - t0)) s)"
[ "$prepare" -eq 0 ] || exit 0

step "sandbox world $instance and the container booted in its client namespace"
sandbox up >/dev/null
world=/run/veltrin-sandbox/world-$instance.json
outside=$(jq -r .outside.address "$world")
outside6=$(jq -r .outside.address6 "$world")
wait_links_settled || fail "the client's addresses stay tentative"
# What the package must leave as it found it (the container's own network is the world's client),
# sorted: the reboot brings the links up again in another order.
network_state() { network_listing | sort; }
network_listing() {
  ip -n "$ns" -o addr show | sed 's/ valid_lft.*//'
  ip -n "$ns" route show table all
  ip -n "$ns" -6 route show table all
  ip -n "$ns" rule show
  ip -n "$ns" -6 rule show
  ip netns exec "$ns" nft list tables
}
before=$(network_state)

# The machine's network as networkd or ifupdown would bring it up: after network-pre.target.
cat >"$work/world-network.service" <<UNIT
[Unit]
Description=The world's client network
DefaultDependencies=no
After=network-pre.target
Before=network.target
Wants=network.target

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/bin/sh -ec 'ip link set eth0 up; ip addr replace 192.0.2.2/25 dev eth0; ip -6 addr replace 2001:db8:1::2/64 dev eth0 nodad; ip route replace default via 192.0.2.1; ip -6 route replace default via 2001:db8:1::1'

[Install]
WantedBy=multi-user.target
UNIT
# Sends around and along the tunnel from the first moment of boot.
cat >"$work/boot-prober.service" <<UNIT
[Unit]
Description=Leak prober
DefaultDependencies=no

[Service]
ExecStart=/bin/bash /usr/local/lib/prober.sh $outside $outside6 /run/probes

[Install]
WantedBy=sysinit.target
UNIT
boot_box() {
  "$repo/scripts/container" boot "$name" "$rootfs" "$ns" \
    --file "/etc/netns/$ns/hosts:/etc/hosts" --file "/etc/netns/$ns/resolv.conf:/etc/resolv.conf" \
    --file "$(jq -r .backend.ca_file "$world"):/etc/veltrin-world-ca.pem" \
    --file "$repo/tests/package/prober.sh:/usr/local/lib/prober.sh" \
    --file "$work/world-network.service:/etc/systemd/system/world-network.service" \
    --file "$work/boot-prober.service:/etc/systemd/system/boot-prober.service" \
    --bind-ro "$work/debs:/debs" >/dev/null
}
t0=$(date +%s.%N)
VELTRIN_CONTAINER_OWNER=$$ boot_box
echo "booted to $(box systemctl is-system-running) in $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $t0 }") s"
box systemctl enable world-network.service >/dev/null 2>&1

step "install under systemd"
out=$(box dpkg -i "/debs/${deb1##*/}" 2>&1) || { echo "$out"; fail "dpkg -i failed"; }
[ -d "$("$repo/scripts/container" upper "$name")/etc/systemd/system/multi-user.target.wants" ] || true
[ "$(box systemctl is-active veltrin.service)" = active ] || fail "veltrin.service is not active"
[ "$(box systemctl is-enabled veltrin.service)" = enabled ] || fail "veltrin.service is not enabled"
box veltrin-service status >/dev/null || fail "the service does not answer on its socket"
main_pid=$(box systemctl show -p MainPID --value veltrin.service)
[ "$(box readlink "/proc/$main_pid/exe")" = /opt/veltrin/veltrin-service ] || fail "systemd does not run the installed service"
[ "$(box veltrin-service version)" = "${version%-*}" ] || fail "version"

step "sign in, connect, kill switch and auto-connect on"
printf 'veltrin-demo\n' | cli login demo@veltrin.test --password-stdin >/dev/null
cli --yes connect 1 >/dev/null
cli kill-switch on >/dev/null
cli auto-connect on >/dev/null
wait_connected || fail "not connected"
[ "$(box systemctl is-active veltrin-tunnel.service)" = active ] || fail "the tunnel host does not run as its unit"
through_tunnel || fail "traffic does not go through the tunnel"
# Without resolved the confined tunnel host rewrites the resolver file, in its read-only folder.
box grep -q "written by veltrin" /etc/resolv.conf || fail "the tunnel's resolver is not in /etc/resolv.conf"
box ping -c 1 -W 1 -I eth0 "$outside" >/dev/null 2>&1 && fail "a ping around the tunnel went through"

step "both units: verify and exposure"
for unit in /lib/systemd/system/veltrin.service /etc/systemd/system/veltrin-tunnel.service; do
  out=$(box systemd-analyze verify "$unit" 2>&1) || { echo "$out"; fail "systemd-analyze verify $unit"; }
  [ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify $unit complains"; }
done
exposure() { box systemd-analyze security "$1" --no-pager | tail -n 1 | sed -E 's/.*exposure level for [^:]+: *//'; }
service_exposure=$(exposure veltrin.service)
tunnel_exposure=$(exposure veltrin-tunnel.service)
echo "exposure: veltrin.service $service_exposure; veltrin-tunnel.service $tunnel_exposure"
awk -v s="${service_exposure%% *}" -v t="${tunnel_exposure%% *}" -v ms="$max_service_exposure" -v mt="$max_tunnel_exposure" \
  'BEGIN { exit !(s + 0 <= ms && t + 0 <= mt) }' || fail "a unit's exposure is above its ceiling ($max_service_exposure, $max_tunnel_exposure)"

step "kill -9 of the service, again and again"
restarts=0
t0=$(date +%s)
# systemd's default start limit is 5 starts in 10 s: 6 kills go past it.
for i in $(seq 6); do
  pid=$(box systemctl show -p MainPID --value veltrin.service)
  [ "$pid" -gt 0 ] || fail "no service process before kill $i"
  box kill -9 "$pid"
  # Back means a new process that answers; the kill switch's table stays in force throughout.
  for _ in $(seq 100); do
    killswitch_table || fail "the kill switch's table was gone after kill $i"
    new=$(box systemctl show -p MainPID --value veltrin.service)
    if [ "$new" -gt 0 ] && [ "$new" != "$pid" ] && box veltrin-service status >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  [ "$new" != "$pid" ] && [ "$new" -gt 0 ] || fail "systemd did not restart the service after kill $i"
  restarts=$((restarts + 1))
done
echo "restarts survived: $restarts in $(($(date +%s) - t0)) s"
wait_connected || fail "the connection did not come back after the restarts"
through_tunnel || fail "traffic does not go through the tunnel after the restarts"

step "reboot: kill switch on, signed in, auto-connect on"
box systemctl enable boot-prober.service >/dev/null 2>&1
"$repo/scripts/container" poweroff "$name" --keep-disk
# What the kernel forgets across a reboot: the filters, the tunnel's link and routes, rules and
# the addresses of the machine's network.
ip netns exec "$ns" nft delete table inet veltrin 2>/dev/null || true
ip -n "$ns" link del Veltrin 2>/dev/null || true
for v in -4 -6; do ip -n "$ns" "$v" rule flush; ip -n "$ns" "$v" rule add priority 32766 table main; done
ip -n "$ns" -4 rule add priority 32767 table default
ip -n "$ns" addr flush dev eth0
ip -n "$ns" link set eth0 down
sandbox reset
t0=$(date +%s.%N)
VELTRIN_CONTAINER_OWNER=$$ boot_box
echo "booted to $(box systemctl is-system-running) in $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $t0 }") s"
# Monotonic times (µs) at which units finished starting, from the journal of this boot, counted
# from its first entry (the clock is the machine's: the container shares it).
boot_at=$(box journalctl -b -o json | jq -s -r '.[0].__MONOTONIC_TIMESTAMP')
started_at() {
  box journalctl -b -o json MESSAGE_ID=39f53479d3a045ac8e11786248231fbf "UNIT=$1" |
    jq -s -r --argjson base "$boot_at" 'map((.__MONOTONIC_TIMESTAMP | tonumber) - $base) | min // empty'
}
prober_at=$(started_at boot-prober.service)
service_at=$(started_at veltrin.service)
pre_at=$(started_at network-pre.target)
net_at=$(started_at world-network.service)
[ -n "$service_at" ] && [ -n "$pre_at" ] && [ -n "$net_at" ] || fail "the journal lacks a start (service $service_at, network-pre $pre_at, network $net_at)"
ms() { awk -v t="$1" 'BEGIN { printf "%.3f s", t / 1e6 }'; }
order="prober ${prober_at:+$(ms "$prober_at")}${prober_at:-before the journal}, veltrin.service ready (kill switch in force) $(ms "$service_at"),"
order+=" network-pre.target $(ms "$pre_at"), network up $(ms "$net_at")"
echo "boot order (monotonic, from the journal's first entry): $order"
[ "$service_at" -le "$pre_at" ] || fail "the kill switch came after network-pre.target"
[ "$pre_at" -le "$net_at" ] || fail "the network came up before network-pre.target"
wait_connected || fail "the connection did not come back by itself after the reboot"
box systemctl stop boot-prober.service
probes=$(box cat /run/probes)
leaked=$(outside_packets)
echo "reboot: $probes probe rounds; packets outside the tunnel: $leaked"
[ "$probes" -ge 3 ] || fail "the prober hardly ran ($probes rounds)"
[ "$leaked" -eq 0 ] || { sandbox counters | jq -c .inet; fail "$leaked packets left outside the tunnel during boot"; }
through_tunnel || fail "traffic does not go through the tunnel after the reboot"

step "upgrade to $version2 with the prober running"
sandbox reset
box systemctl start boot-prober.service
old_pid=$(box systemctl show -p MainPID --value veltrin.service)
out=$(box dpkg -i "/debs/${deb2##*/}" 2>&1) || { echo "$out"; fail "the upgrade failed"; }
wait_connected || fail "not connected again after the upgrade"
box systemctl stop boot-prober.service
leaked=$(outside_packets)
echo "upgrade: $(box cat /run/probes) probe rounds; packets outside the tunnel: $leaked"
[ "$leaked" -eq 0 ] || { sandbox counters | jq -c .inet; fail "$leaked packets left outside the tunnel during the upgrade"; }
[ "$(box dpkg-query -W -f='${Version}' veltrin)" = "$version2" ] || fail "$version2 is not installed"
[ "$(box systemctl show -p MainPID --value veltrin.service)" != "$old_pid" ] || fail "the service was not replaced"
through_tunnel || fail "traffic does not go through the tunnel after the upgrade"

step "systemd-resolved"
# Connecting asks the backend, which the kill switch keeps out of reach while disconnected.
cli kill-switch off >/dev/null
cli disconnect >/dev/null
box mkdir -p /etc/systemd/resolved.conf.d
# The world's resolver and nothing else: no fallback servers, no multicast name protocols.
printf '[Resolve]\nDNS=192.0.2.1\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\n' | box tee /etc/systemd/resolved.conf.d/world.conf >/dev/null
box systemctl start systemd-resolved.service
box ln -sf ../run/systemd/resolve/stub-resolv.conf /etc/resolv.conf
# Its configuration, not the server it happens to be using (resolved picks one at the first query).
resolved_state() {
  box resolvectl status --no-pager | grep -v 'Current DNS Server' | sed 's/^ *//'
  box readlink /etc/resolv.conf
  box cat /run/systemd/resolve/resolv.conf
}
resolved_before=$(resolved_state)
cli --yes connect 1 >/dev/null
wait_connected || fail "not connected with resolved"
link_dns=$(box resolvectl dns Veltrin)
echo "resolvectl: $link_dns"
grep -qE ':.*[0-9]' <<<"$link_dns" || fail "the tunnel link has no resolver"
sandbox reset
box resolvectl flush-caches
box getent hosts lookup.veltrin.test >/dev/null 2>&1 || true
dns_through=$(tunnel_dns_packets)
leaked=$(outside_packets)
echo "lookup: DNS packets through the tunnel $dns_through; outside $leaked"
[ "$dns_through" -gt 0 ] || fail "the lookup did not go through the tunnel"
[ "$leaked" -eq 0 ] || fail "the lookup left outside the tunnel"
cli disconnect >/dev/null
[ "$(resolved_state)" = "$resolved_before" ] || { diff <(echo "$resolved_before") <(resolved_state) || true; fail "disconnecting did not put resolved back"; }

step "purge"
out=$(box dpkg --purge veltrin 2>&1) || { echo "$out"; fail "the purge failed"; }
for u in veltrin.service veltrin-tunnel.service; do
  box test ! -e "/etc/systemd/system/$u" || fail "$u is left in /etc/systemd/system"
  box test ! -e "/lib/systemd/system/$u" || fail "$u is left in /lib/systemd/system"
  [ "$(box systemctl is-active "$u" 2>/dev/null)" != active ] || fail "$u still runs"
done
box test ! -e /etc/systemd/system/multi-user.target.wants/veltrin.service || fail "the unit is left enabled"
box test ! -e /var/lib/veltrin || fail "the data directory is left"
[ "$(resolved_state)" = "$resolved_before" ] || { diff <(echo "$resolved_before") <(resolved_state) || true; fail "removal changed resolved's configuration"; }
after=$(network_state)
[ "$after" = "$before" ] || { diff <(echo "$before") <(echo "$after") || true; fail "the network differs from before the installation"; }
box ping -c 1 -W 2 "$outside" >/dev/null || fail "the outside host does not answer after the purge"

echo
# Also kept beside the root file system, for the test driver's log (ctest shows a passing
# test's output nowhere).
echo "figures: boot order $order;" \
  "leaked at boot 0, at upgrade 0; restarts survived $restarts; exposure veltrin.service $service_exposure, veltrin-tunnel.service $tunnel_exposure" |
  tee "$build/boot/figures.txt"
echo "boot tier passed in $(($(date +%s) - start)) s"
