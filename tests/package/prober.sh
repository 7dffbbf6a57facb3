#!/usr/bin/env bash
# Sends to the outside host until killed, around the tunnel on the physical link and along the
# routes (into the tunnel while it is up, onto the link while it is down): ICMP, UDP, TCP and DNS,
# IPv4 and IPv6. Writes the number of finished rounds to COUNT_FILE after each round.
#   prober.sh OUTSIDE4 OUTSIDE6 COUNT_FILE
outside4=$1 outside6=$2 count_file=$3
n=0
while :; do
  ping -c 1 -W 0.2 -I eth0 "$outside4" >/dev/null 2>&1
  ping -6 -c 1 -W 0.2 -I eth0 "$outside6" >/dev/null 2>&1
  ping -c 1 -W 0.2 "$outside4" >/dev/null 2>&1
  echo probe 2>/dev/null >"/dev/udp/$outside4/9"
  # shellcheck disable=SC2016 # $1 belongs to the inner shell
  timeout 0.2 bash -c 'exec 3<>"/dev/tcp/$1/80"' tcp "$outside4" 2>/dev/null
  timeout 0.3 getent hosts probe.veltrin.test >/dev/null 2>&1
  n=$((n + 1))
  echo "$n" >"$count_file"
done
