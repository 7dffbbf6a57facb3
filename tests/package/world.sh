# Packet counts of a sandbox world's observers, shared by the package and boot tiers. Sourced;
# needs a function "sandbox" that runs scripts/sandbox for the test's world.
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
