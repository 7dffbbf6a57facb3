#!/bin/sh
# Starts and stops the transport test server (transport_server.py) with a throw-away test
# authority made for the run.
#   transport_fixture.sh start DIR   certificates and "ports" file in DIR, server in the background
#   transport_fixture.sh stop DIR    ends the server started there and removes DIR
#   transport_fixture.sh trusting DIR COMMAND...
#       runs COMMAND in a mount namespace of its own in which the system's CA bundle also holds
#       the test authority (Wine reads its root store from that file and cannot be given one any
#       other way); the machine's bundle itself is never changed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$2
case "$1" in
  start)
    rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
    ca() {
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" -out "$1.pem" \
        -days 2 -subj "/CN=Veltrin transport test $1" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    }
    leaf() {
      # The address also as a DNS name: Wine's name check matches DNS names only.
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf
      openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" -out "$1.csr" \
        -subj /CN=127.0.0.1 2>/dev/null
      openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 1 \
        -extfile ext.cnf 2>/dev/null
    }
    ca ca && ca other && leaf server ca && leaf untrusted other
    python3 "$here/transport_server.py" "$dir/ports" "$dir" >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    i=0
    while [ ! -s "$dir/ports" ]; do
      i=$((i + 1))
      [ $i -lt 100 ] || { echo "the transport test server did not start"; exit 1; }
      sleep 0.1
    done
    ;;
  trusting)
    shift 2
    bundle=/etc/ssl/certs/ca-certificates.crt
    cat "$bundle" "$dir/ca.pem" >"$dir/roots.crt"
    exec unshare --mount --propagation private sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' \
      "$dir/roots.crt" "$bundle" "$@"
    ;;
  stop)
    [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -rf "$dir"
    ;;
esac
