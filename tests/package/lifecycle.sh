#!/usr/bin/env bash
# The package's life on a machine, on a sandbox world. dpkg runs inside the world's client
# namespace, so the service its scripts start lives there and every tunnel, route and filter
# stays inside the world.
#   install   the installed CLI is served (also through its link on the PATH, as the installer);
#             a copy of the program elsewhere is refused; sign in and connect through the
#             installed CLI, kill switch on
#   upgrade   to a second build while connected, with dpkg as an administrator would: a prober
#             sends around the tunnel the whole time and the world's router sees nothing but
#             tunnel packets; the wanted connection, the kill switch, the allowed server and the
#             data directory survive and traffic flows through the tunnel afterwards
#   update    to the next release through self-update while connected, with the same checks:
#             the world's backend serves that release's package in its signed feed; the
#             desktop program's update code checks the feed, downloads and verifies the
#             package and runs the installed service tool's apply-update (as root, directly:
#             pkexec cannot ask anyone here), which verifies again and installs it. A package
#             that does not match the signed digest is refused first and nothing changes.
#   remove    no service, tunnel interface, route, rule, DNS change or filter table is left;
#             the outside host answers again; the data directory stays
#   purge     the data directory goes too
# The packages are this tree built once more with the world's release key, in BUILD-release, and
# the next release with the next patch version too, in BUILD-next (both kept, so later runs only
# rebuild what changed). They are configured exactly as BUILD, so that the compiler cache gives
# back every object but those that hold the key and the version, and only those files and the
# links are compiled anew. The installed apply-update checks the self-update with its built-in key.
# Leaves the machine as it found it, also on failure; a run that is killed before its clean-up
# records itself as the package's owner, and the next run (or scripts/test) purges what it left
# (scripts/sandbox reap).
set -Eeuo pipefail
build=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
export VELTRIN_DEVBACKEND=$build/bin/veltrin-devbackend

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (dpkg and network namespaces)"; exit 77; }
# What a run cut off before its clean-up left: its world, its processes, its installation.
"$repo/scripts/sandbox" reap
if dpkg-query -W -f='${Status}' veltrin 2>/dev/null | grep -qv "not-installed"; then
  echo "veltrin is installed on this machine already (dpkg: $(dpkg-query -W -f='${Status}' veltrin));" \
    "this test would replace it" >&2
  exit 1
fi

instance=pk$(($$ % 10000))
ns=vt-client-$instance
package_marker=/var/lib/veltrin-sandbox/package
installer_uid=64123
work=$(mktemp -d /tmp/veltrin-pkgtest.XXXXXX)
chmod 755 "$work"
mkdir -m 700 "$work/home"
prober_pid=""
start=$(date +%s)
step() { printf '\n== [%3d s] %s\n' $(($(date +%s) - start)) "$*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
sandbox() { "$repo/scripts/sandbox" --instance "$instance" "$@"; }
in_ns() { ip netns exec "$ns" "$@"; }

# dpkg inside the client namespace, as the given login user would run it through sudo (the
# installer is recorded from the login uid). Waits while another dpkg holds the lock.
dpkg_ns() {
  local out
  for _ in $(seq 120); do
    if out=$(in_ns env -u STATE_DIRECTORY -u RUNTIME_DIRECTORY sh -c \
      "echo $installer_uid >/proc/self/loginuid && exec dpkg \"\$@\"" dpkg "$@" 2>&1); then
      echo "$out"
      return 0
    fi
    if ! grep -q "lock" <<<"$out"; then
      echo "$out" >&2
      return 1
    fi
    sleep 1
  done
  echo "$out" >&2
  return 1
}

cleanup() {
  local rc=$?
  trap - EXIT
  [ -z "$prober_pid" ] || kill "$prober_pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' veltrin 2>/dev/null | grep -qv "not-installed"; then
    echo "cleanup: purging the package"
    dpkg_ns --purge veltrin >/dev/null || true
  fi
  sandbox down >/dev/null 2>&1 || true
  # A package the purge could not take stays on record for the next reap.
  if ! dpkg-query -W -f='${Status}' veltrin 2>/dev/null | grep -qv "not-installed"; then
    rm -f "$package_marker"
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

# The installed CLI as root in the client machine, with a home of its own.
cli() {
  in_ns env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    SSL_CERT_FILE="$ca" LANGUAGE=en veltrin-cli "$@"
}
# shellcheck source=tests/package/world.sh
. "$(dirname "$0")/world.sh"
# What a removal must restore: addresses, routes, rules and the resolver file of the client.
network_state() {
  ip -n "$ns" -o addr show
  ip -n "$ns" route show table all
  ip -n "$ns" -6 route show table all
  ip -n "$ns" rule show
  ip -n "$ns" -6 rule show
  cat "/etc/netns/$ns/resolv.conf"
}
status_field() { cli --json status | jq -r "$1"; }
wait_connected() {
  for _ in $(seq 150); do
    [ "$(status_field .state 2>/dev/null)" = connected ] && return 0
    sleep 0.2
  done
  cli status || true
  return 1
}

step "sandbox world $instance"
sandbox up >/dev/null
world=/run/veltrin-sandbox/world-$instance.json
ca=$(jq -r .backend.ca_file "$world")
outside=$(jq -r .outside.address "$world")
wait_links_settled || fail "the client's addresses stay tentative"
before=$(network_state)

step "packages (revisions 1 and 2 of this tree, and the next release, with the world's release key)"
# The packages carry the world's release key, as a release carries the real one: the installed
# apply-update checks the self-update with the key built into it. Both trees are this tree
# configured as the test build is (the test build itself stays without a key, as its tests
# expect), so the compiler cache gives back every object but the key's and the version's.
release_key=$work/update.pub
jq -r .backend.update_public_key "$world" >"$release_key"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
this_version=$(cache CMAKE_PROJECT_VERSION)
next_version=${this_version%.*}.$((${this_version##*.} + 1))
config=$(cache CMAKE_BUILD_TYPE)
cfg=${config^^}
configure_like_build() {
  local dir=$1
  shift
  cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$config" \
    -DCMAKE_C_COMPILER_LAUNCHER="$(cache CMAKE_C_COMPILER_LAUNCHER)" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$(cache CMAKE_CXX_COMPILER_LAUNCHER)" \
    -DCMAKE_C_FLAGS="$(cache CMAKE_C_FLAGS)" -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" \
    ${cfg:+"-DCMAKE_C_FLAGS_$cfg=$(cache "CMAKE_C_FLAGS_$cfg")" "-DCMAKE_CXX_FLAGS_$cfg=$(cache "CMAKE_CXX_FLAGS_$cfg")"} \
    -DCMAKE_EXE_LINKER_FLAGS="$(cache CMAKE_EXE_LINKER_FLAGS)" \
    -DVELTRIN_TESTS=OFF -DVELTRIN_BENCH=OFF "$@" >/dev/null
}
release=$build-release
next=$build-next
configure_like_build "$release" -DVELTRIN_VERSION="$this_version"
configure_like_build "$next" -DVELTRIN_VERSION="$next_version"
t0=$(date +%s)
# What the compiler cache gave back for them, from a statistics log of these builds alone.
export CCACHE_STATSLOG=$work/release-ccache.log
deb1=$("$repo/scripts/package" --build-dir "$release" --update-key "$release_key" --revision 1 --out "$work/debs" | tail -n 1)
deb2=$("$repo/scripts/package" --build-dir "$release" --update-key "$release_key" --revision 2 --out "$work/debs" | tail -n 1)
deb3=$("$repo/scripts/package" --build-dir "$next" --update-key "$release_key" --revision 1 --out "$work/debs" | tail -n 1)
unset CCACHE_STATSLOG
echo "this release and the next: built and packaged in $(($(date +%s) - t0)) s"
if [ -s "$work/release-ccache.log" ]; then
  CCACHE_STATSLOG=$work/release-ccache.log ccache --show-log-stats | grep -E '^ *(Hits|Misses):' || true
fi

echo "$deb1"
echo "$deb2"
echo "$deb3"
self_update=$build/tests/veltrin-package-self-update
[ -x "$self_update" ] || fail "$self_update is not built"

step "install"
# From here on the machine holds this run's package. It is on record with this run as its owner
# (id and start time), so that a run killed before its clean-up leaves it to the next reap.
stat=$(cat /proc/$$/stat)
read -ra stat <<<"${stat##*) }"
mkdir -p "$(dirname "$package_marker")"
echo "$instance $$ ${stat[19]}" >"$package_marker"
dpkg_ns -i "$deb1"
grep -qF "$(cat "$release_key")" /usr/sbin/veltrin-service || fail "the installed service carries no release key"
version=$(in_ns /usr/sbin/veltrin-service version)
[ "$version" = "$("$build/bin/veltrin-service" version)" ] || fail "version $version"
in_ns veltrin-service status >/dev/null || fail "the service does not answer"
[ "$(cat /var/lib/veltrin/installer.sid)" = "$installer_uid" ] || fail "installer not recorded"
# The caller check compares the caller's executable with the installed files: a call through
# the link on the PATH runs the file in the program folder and is served; the same program
# copied elsewhere is not.
as_installer() { setpriv --reuid "$installer_uid" --regid "$installer_uid" --clear-groups "$@"; }
as_installer veltrin-service status >/dev/null || fail "the installer's call through /usr/sbin was refused"
cp /opt/veltrin/veltrin-service "$work/copy"
if out=$(as_installer "$work/copy" status 2>&1); then fail "a copy outside the program folder was served"; fi
grep -q unauthorized <<<"$out" || fail "the copy was turned away for another reason: $out"

step "sign in and connect through the installed CLI, kill switch on"
printf 'veltrin-demo\n' | cli login demo@veltrin.test --password-stdin >/dev/null
cli --yes connect 1 >/dev/null
cli kill-switch on >/dev/null
wait_connected || fail "not connected"
in_ns ping -c 1 -W 2 10.66.0.1 >/dev/null || fail "no answer through the tunnel"
in_ns ping -c 1 -W 1 -I eth0 "$outside" >/dev/null 2>&1 && fail "a ping around the tunnel went through"

# upgrade_while_connected DEB_VERSION COMMAND...: runs COMMAND, which upgrades the connected
# installation to DEB_VERSION, while the prober sends around the tunnel; then checks that
# nothing leaked and that the new service carries on where the old one stopped.
upgrade_while_connected() {
  local want=$1 old_pid new_pid probes leaked t0 t1
  shift
  old_pid=$(cat /run/veltrin/service.pid)
  sandbox reset
  in_ns bash "$(dirname "$0")/prober.sh" "$outside" "$(jq -r .outside.address6 "$world")" "$work/probes" &
  prober_pid=$!
  t0=$(date +%s.%N)
  "$@" >/dev/null || fail "the upgrade to $want failed"
  echo "the upgrade took $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $t0 }") s"
  wait_connected || fail "not connected again after the upgrade to $want"
  t1=$(date +%s.%N)
  kill "$prober_pid"
  wait "$prober_pid" 2>/dev/null || true
  prober_pid=""
  probes=$(cat "$work/probes")
  leaked=$(outside_packets)
  echo "upgrade and reconnect took $(awk "BEGIN { printf \"%.1f\", $t1 - $t0 }") s; $probes probe rounds; packets outside the tunnel: $leaked"
  [ "$probes" -ge 3 ] || fail "the prober hardly ran ($probes rounds)"
  [ "$leaked" -eq 0 ] || { sandbox counters | jq -c .inet; fail "$leaked packets left outside the tunnel during the upgrade"; }
  [ "$(dpkg-query -W -f='${Version}' veltrin)" = "$want" ] || fail "$want is not the installed version"
  new_pid=$(cat /run/veltrin/service.pid)
  [ "$new_pid" != "$old_pid" ] || fail "the service was not replaced"
  kill -0 "$old_pid" 2>/dev/null && fail "the old service still runs"
  [ "$(readlink "/proc/$new_pid/exe")" = /opt/veltrin/veltrin-service ] || fail "the new service runs $(readlink "/proc/$new_pid/exe")"
  in_ns nft list table inet veltrin >/dev/null 2>&1 || fail "the kill switch's table is gone after the upgrade"
  in_ns ping -c 1 -W 1 -I eth0 "$outside" >/dev/null 2>&1 && fail "a ping around the tunnel went through after the upgrade"
  jq -e '.hosts | index("se1.vpn.veltrin.test")' /var/lib/veltrin/allowlist.json >/dev/null || fail "the allowed server was lost"
  [ "$(cat /var/lib/veltrin/installer.sid)" = "$installer_uid" ] || fail "the recorded installer changed"
  sandbox reset
  in_ns ping -c 3 -i 0.2 -W 2 10.66.0.1 >/dev/null || fail "no answer through the tunnel after the upgrade"
  if [ "$(tunnel_packets)" -eq 0 ] || [ "$(outside_packets)" -ne 0 ]; then
    fail "traffic after the upgrade did not go through the tunnel"
  fi
}

step "upgrade while connected with dpkg (a prober sends around the tunnel throughout)"
upgrade_while_connected "$this_version-2" dpkg_ns -i "$deb2"

step "self-update to $next_version while connected (a prober sends around the tunnel throughout)"
updates=$(jq -r .backend.updates_dir "$world")
ctl_socket=$(jq -r .backend.ctl_socket "$world")
# apply-update checks with the key built into the installed programs: no key file beside the data.
[ ! -e /var/lib/veltrin/update_public_key ] || fail "a release key file replaces the built-in one"
"$VELTRIN_DEVBACKEND" make-feed --out "$updates" --key "$(dirname "$updates")/update.key" --version "$next_version" \
  --package "$deb3" >/dev/null
# The update code as the installing user's desktop session runs it (its login uid), as root.
self_update_ns() {
  in_ns env -u STATE_DIRECTORY -u RUNTIME_DIRECTORY sh -c \
    "echo $installer_uid >/proc/self/loginuid && exec \"\$@\"" self-update "$self_update" "$world" "$next_version" "$@"
}
"$VELTRIN_DEVBACKEND" ctl --socket "$ctl_socket" update-feed tampered-package >/dev/null
self_update_ns --expect-untrusted || fail "a package that does not match the signed digest was not refused"
[ "$(dpkg-query -W -f='${Version}' veltrin)" = "$this_version-2" ] || fail "the refused update changed the installation"
"$VELTRIN_DEVBACKEND" ctl --socket "$ctl_socket" update-feed good >/dev/null
upgrade_while_connected "$next_version-1" self_update_ns
[ "$(in_ns /usr/sbin/veltrin-service version)" = "$next_version" ] || fail "the service is not $next_version"
[ "$(cli --json version | jq -r .version)" = "$next_version" ] || fail "the CLI is not $next_version"
[ -z "$(ls -A /var/lib/veltrin/update)" ] || fail "apply-update left its copy behind"

step "remove"
service_pid=$(cat /run/veltrin/service.pid)
dpkg_ns -r veltrin >/dev/null
for pid in $(ip netns pids "$ns"); do
  case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in /opt/veltrin/* | *wireguard-go*) fail "process $pid is left" ;; esac
done
kill -0 "$service_pid" 2>/dev/null && fail "the service still runs"
ip -n "$ns" link show Veltrin >/dev/null 2>&1 && fail "the tunnel interface is left"
in_ns nft list tables | grep -q "inet veltrin" && fail "the kill switch's table is left"
after=$(network_state)
[ "$after" = "$before" ] || { diff <(echo "$before") <(echo "$after") || true; fail "the client's network differs from before the installation"; }
in_ns ping -c 1 -W 2 "$outside" >/dev/null || fail "the outside host does not answer after removal"
for f in /opt/veltrin /usr/bin/veltrin-cli /usr/sbin/veltrin-service /lib/systemd/system/veltrin.service; do
  [ ! -e "$f" ] || fail "$f is left"
done
[ -f /var/lib/veltrin/session.bin ] || fail "removal took the data directory"

step "purge"
dpkg_ns --purge veltrin >/dev/null
[ ! -e /var/lib/veltrin ] || fail "purge left the data directory"
[ ! -e /etc/systemd/system/multi-user.target.wants/veltrin.service ] || fail "purge left the unit enabled"
! dpkg-query -W -f='${Status}' veltrin 2>/dev/null | grep -q installed || fail "dpkg still lists the package"

echo
echo "package lifecycle passed in $(($(date +%s) - start)) s"
