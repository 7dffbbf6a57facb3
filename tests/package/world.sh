# Packet counts of a sandbox world's observers and the settling of its links, shared by the
# package and boot tiers. Sourced; needs a function "sandbox" that runs scripts/sandbox for the
# test's world, and $ns, the world's client namespace.
# Everything the world's router counted from the client that did not go into a tunnel.
outside_packets() {
  sandbox counters | jq '[.inet.nftables[] | select(.counter?) | .counter
    | select(.name | test("^(v4|v6|dns)")) | .packets] | add'
}
tunnel_packets() {
  sandbox counters | jq '[.inet.nftables[] | select(.counter?) | .counter | select(.name == "tunnel") | .packets] | add'
}
# DNS queries the first VPN server received through its tunnel.
tunnel_dns_packets() {
  sandbox counters | jq '[.se1.nftables[] | select(.counter?) | .counter | select(.name == "dns_in") | .packets] | add'
}
# A fresh link's IPv6 link-local address is "tentative" until duplicate detection ends, and only
# then gains its local route: a baseline of the network is taken once the client's links settled.
wait_links_settled() {
  for _ in $(seq 50); do
    [ -z "$(ip -n "$ns" -6 addr show tentative)" ] && return 0
    sleep 0.1
  done
  [ -z "$(ip -n "$ns" -6 addr show tentative)" ]
}
