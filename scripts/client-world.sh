# Shared by scripts/demo and the command-line benchmark (source it; needs bash and root): the
# sandbox world with the development backend, veltrin-service running in the client machine
# with its own state, and veltrin-cli run there as a user of that machine would run it.
#
#   world_up INSTANCE    sandbox world INSTANCE, the service, a fresh user; sets client_ns, world,
#                        ca, work, service_pid and exports STATE_DIRECTORY and RUNTIME_DIRECTORY
#   world_down           stops the service and removes the world and the files (idempotent)
#   vcli ARGS...         veltrin-cli in the client machine
#   in_client CMD...     any command in the client machine

: "${repo:?set repo to the source tree}"
: "${bin:?set bin to the folder of the built programs}"
world_instance=""
client_ns=""
world=""
ca=""
work=""
service_pid=""

world_sandbox() { "$repo/scripts/sandbox" --instance "$world_instance" "$@"; }

world_up() {
  world_instance=$1
  client_ns=vt-client-$world_instance
  world_sandbox up
  world=/run/veltrin-sandbox/world-$world_instance.json
  ca=$(jq -r '.backend.ca_file // empty' "$world")
  [ -n "$ca" ] || { echo "the sandbox has no backend (is veltrin-devbackend built?)" >&2; return 1; }
  work=$(mktemp -d /tmp/veltrin-world.XXXXXX)
  chmod 755 "$work"
  mkdir -m 700 "$work/state" "$work/home"
  mkdir -m 755 "$work/run"
  # The service's allowlist knows the VPN ports but no server yet: the first connect asks.
  echo '{"version": 1, "tunnel_pool": "10.66.0.0/16", "hosts": [], "ips": [], "ports": [51820, 51821]}' \
    >"$work/state/allowlist.json"
  export STATE_DIRECTORY=$work/state RUNTIME_DIRECTORY=$work/run
  INVOCATION_ID=veltrin-world setsid ip netns exec "$client_ns" "$bin/veltrin-service" \
    </dev/null >"$work/service.out" 2>&1 &
  service_pid=$!
  for _ in $(seq 200); do
    [ -S "$work/run/service.sock" ] && return 0
    sleep 0.05
  done
  cat "$work/service.out" >&2
  echo "the service did not start" >&2
  return 1
}

world_down() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  service_pid=""
  # The namespaces take their processes (tunnel host, wireguard-go) and filters along.
  [ -z "$world_instance" ] || world_sandbox down >/dev/null 2>&1 || true
  # wireguard-go's socket lives in the shared /var/run/wireguard; remove ours if it was left.
  if [ -S /var/run/wireguard/Veltrin.sock ] && ! fuser -s /var/run/wireguard/Veltrin.sock 2>/dev/null; then
    rm -f /var/run/wireguard/Veltrin.sock
  fi
  [ -z "$work" ] || rm -rf "$work"
  work=""
}

in_client() { ip netns exec "$client_ns" "$@"; }

vcli() {
  ip netns exec "$client_ns" env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" SSL_CERT_FILE="$ca" LANGUAGE="${LANGUAGE:-en}" \
    "$bin/veltrin-cli" "$@"
}
