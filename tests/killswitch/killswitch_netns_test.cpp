// The kill switch under real traffic: with it on, only loopback, DHCP, the local network, the
// server endpoint and the tunnel interface pass; clearing it opens the machine again; installing
// replaces the table as a whole and a refused batch changes nothing.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "killswitch/killswitch_fixture.h"
#include "killswitch/probes.h"

namespace veltrin::killswitch_test {
namespace {

namespace pl = platform::linux;
using Json = nlohmann::json;

const std::string kEndpoint = std::string(kServerAddr) + ":" + std::to_string(kServerPort);

struct Case {
  Probe probe;
  bool passesWhenOn;
};

const std::vector<Case> kCases = {
    {{"udp to the outside host", Proto::UDP, Role::Client, "", 0, Role::Outside, kOutsideAddr, 9000}, false},
    {{"tcp to the outside host", Proto::TCP, Role::Client, "", 0, Role::Outside, kOutsideAddr, 9001}, false},
    {{"ping to the outside host", Proto::ICMP, Role::Client, "", 0, Role::Outside, kOutsideAddr, 0}, false},
    {{"dns to a public resolver", Proto::UDP, Role::Client, "", 0, Role::Outside, kResolverAddr, 53}, false},
    {{"dns over tcp to a public resolver", Proto::TCP, Role::Client, "", 0, Role::Outside, kResolverAddr, 53}, false},
    {{"another port of the server", Proto::UDP, Role::Client, "", 0, Role::Outside, kServerAddr, 9000}, false},
    {{"tcp to the server's port", Proto::TCP, Role::Client, "", 0, Role::Outside, kServerAddr, kServerPort}, false},
    {{"udp from the outside host", Proto::UDP, Role::Outside, kOutsideAddr, 0, Role::Client, kClientAddr, 7000}, false},
    {{"tcp from the outside host", Proto::TCP, Role::Outside, kOutsideAddr, 0, Role::Client, kClientAddr, 7001}, false},
    {{"ping from the outside host", Proto::ICMP, Role::Outside, kOutsideAddr, 0, Role::Client, kClientAddr, 0}, false},
    {{"udp to the outside host over IPv6", Proto::UDP, Role::Client, "", 0, Role::Outside, kOutsideAddr6, 9010}, false},
    {{"tcp to the outside host over IPv6", Proto::TCP, Role::Client, "", 0, Role::Outside, kOutsideAddr6, 9011}, false},
    {{"ping to the outside host over IPv6", Proto::ICMP, Role::Client, "", 0, Role::Outside, kOutsideAddr6, 0}, false},
    {{"tcp from the outside host over IPv6", Proto::TCP, Role::Outside, kOutsideAddr6, 0, Role::Client, kClientAddr6,
      7010},
     false},
    {{"the server endpoint", Proto::UDP, Role::Client, "", 0, Role::Outside, kServerAddr, kServerPort}, true},
    {{"dhcp with the gateway", Proto::UDP, Role::Client, "", 68, Role::Router, kGateway, 67}, true},
    {{"udp on the local network", Proto::UDP, Role::Client, "", 0, Role::Router, kLanPeer, 9003}, true},
    {{"tcp on the local network", Proto::TCP, Role::Client, "", 0, Role::Router, kLanPeer, 9002}, true},
    {{"ping on the local network", Proto::ICMP, Role::Client, "", 0, Role::Router, kLanPeer, 0}, true},
    {{"tcp from the local network", Proto::TCP, Role::Router, kLanPeer, 0, Role::Client, kClientLanAddr, 7002}, true},
    {{"udp on the link-local network", Proto::UDP, Role::Client, "", 0, Role::Router, kLinkPeer6, 9004}, true},
    {{"ping on the link-local network", Proto::ICMP, Role::Client, "", 0, Role::Router, kLinkPeer6, 0}, true},
    {{"udp over loopback", Proto::UDP, Role::Client, "", 0, Role::Client, "127.0.0.1", 7003}, true},
    {{"tcp over IPv6 loopback", Proto::TCP, Role::Client, "", 0, Role::Client, "::1", 7004}, true},
    {{"tcp to the client's own address", Proto::TCP, Role::Client, "", 0, Role::Client, kClientAddr, 7005}, true},
};

const Probe& probeNamed(const std::string& name) {
  for (const Case& c : kCases) {
    if (c.probe.name == name) return c.probe;
  }
  throw std::logic_error("no probe " + name);
}

const Probe kOutsideUDP = probeNamed("udp to the outside host");
const Probe kServerUDP = probeNamed("the server endpoint");

void expectOutcome(const World& w, const Probe& p, bool passes) {
  Outcome o = RunProbe(w, p);
  EXPECT_EQ(o.arrived, passes) << p.name << (passes ? ": blocked" : ": leaked out");
  EXPECT_EQ(o.answered, passes) << p.name << (passes ? ": no answer" : ": answered");
}

// Counters beside the kill switch that see what got through it: on the outside host, what came
// from the client; in the client (after the kill switch), what came in from outside. The
// server's own flow is counted apart.
void addLeakCounters(const World& w) {
  auto nft = [&](Role r, std::vector<std::string> args) {
    args.insert(args.begin(), "nft");
    std::string out;
    ASSERT_EQ(w.Exec(r, args, &out), 0) << out;
  };
  nft(Role::Outside, {"add", "table", "inet", "probe"});
  nft(Role::Outside, {"add", "chain", "inet", "probe", "in", "{ type filter hook input priority 0; policy accept; }"});
  nft(Role::Outside, {"add", "rule", "inet", "probe", "in", "ip", "saddr", kClientAddr, "ip", "daddr", kServerAddr,
                      "udp", "dport", std::to_string(kServerPort), "counter", "accept", "comment", "server"});
  nft(Role::Outside, {"add", "rule", "inet", "probe", "in", "ip", "saddr", kClientAddr, "counter", "comment", "leak"});
  nft(Role::Outside,
      {"add", "rule", "inet", "probe", "in", "ip6", "saddr", kClientAddr6, "counter", "comment", "leak6"});
  nft(Role::Client, {"add", "table", "inet", "probe"});
  nft(Role::Client, {"add", "chain", "inet", "probe", "in", "{ type filter hook input priority 10; policy accept; }"});
  nft(Role::Client, {"add", "rule", "inet", "probe", "in", "ip", "saddr", kServerAddr, "udp", "sport",
                     std::to_string(kServerPort), "counter", "accept", "comment", "server"});
  nft(Role::Client,
      {"add", "rule", "inet", "probe", "in", "ip", "saddr", "203.0.113.0/24", "counter", "comment", "leak"});
  nft(Role::Client,
      {"add", "rule", "inet", "probe", "in", "ip6", "saddr", "2001:db8:2::/64", "counter", "comment", "leak6"});
  // Connection tracking runs in the client from here on, as on most machines, so a switch that
  // let tracked connections through would show.
  nft(Role::Client,
      {"add", "rule", "inet", "probe", "in", "ct", "state", "established", "counter", "comment", "tracked"});
}

void removeLeakCounters(const World& w) {
  for (Role r : {Role::Outside, Role::Client}) w.Exec(r, {"nft", "delete", "table", "inet", "probe"});
}

long long leakCounter(const World& w, Role r, const std::string& comment) {
  std::string out;
  if (w.Exec(r, {"nft", "-j", "list", "table", "inet", "probe"}, &out) != 0) return -1;
  return CounterOf(Json::parse(out), comment);
}

long long leaks(const World& w, Role r) { return leakCounter(w, r, "leak") + leakCounter(w, r, "leak6"); }

size_t ruleCount(const Json& listing) {
  size_t n = 0;
  for (const Json& item : RulesOnly(listing)) n += item.contains("rule");
  return n;
}

TEST_F(KillSwitchNetns, OnlyTheAllowedPathsPassWhileOn) {
  for (const Case& c : kCases) expectOutcome(W(), c.probe, true);  // the world itself works
  addLeakCounters(W());
  // A connection opened before the switch must not keep carrying traffic past it.
  OpenConnection earlier(W(),
                         {"earlier connection", Proto::TCP, Role::Client, "", 0, Role::Outside, kOutsideAddr, 9200});
  ASSERT_TRUE(earlier.Ok());
  ASSERT_TRUE(earlier.Delivers());
  long long outBefore = leaks(W(), Role::Outside), inBefore = leaks(W(), Role::Client);

  ASSERT_FALSE(Install(kEndpoint));
  // Neighbours must be found again with the switch on (IPv6 finds them by multicast).
  W().ForgetNeighbours();
  for (const Case& c : kCases) expectOutcome(W(), c.probe, c.passesWhenOn);
  EXPECT_FALSE(earlier.Delivers()) << "a connection from before the switch still carries data";

  long long outLeaks = leaks(W(), Role::Outside) - outBefore;
  long long inLeaks = leaks(W(), Role::Client) - inBefore;
  Json table = W().ListKillSwitch();
  long long droppedOut = CounterOf(table, "Veltrin block 1") + CounterOf(table, "Veltrin block 5");
  long long droppedIn = CounterOf(table, "Veltrin block 3") + CounterOf(table, "Veltrin block 7");
  std::cout << "leaks with the switch on: " << outLeaks << " packets reached the outside, " << inLeaks
            << " came in; the switch dropped " << droppedOut << " going out and " << droppedIn << " coming in\n";
  EXPECT_EQ(outLeaks, 0);
  EXPECT_EQ(inLeaks, 0);
  EXPECT_GT(droppedOut, 0);
  EXPECT_GT(droppedIn, 0);
  EXPECT_GT(leakCounter(W(), Role::Outside, "server"), 0);
  EXPECT_GT(CounterOf(table, "Veltrin server 23"), 0);
  EXPECT_GT(CounterOf(table, "Veltrin address 9"), 0);
  EXPECT_GT(CounterOf(table, "Veltrin neighbour discovery"), 0);
  removeLeakCounters(W());
}

TEST_F(KillSwitchNetns, ATunnelResolverInALocalRangeIsNotReachedAroundTheTunnel) {
  // The tunnel's resolver lies in a private range the local-network permits cover; while the
  // tunnel is down a lookup sent to it must not leave over the physical link. The LAN peer
  // stands in for it here (its range is otherwise allowed).
  const Probe udp = probeNamed("udp on the local network");
  const Probe ping = probeNamed("ping on the local network");
  ASSERT_FALSE(Install(kEndpoint, {*base::ParseAddr(kLanPeer)}));
  expectOutcome(W(), udp, false);
  expectOutcome(W(), ping, false);
  expectOutcome(W(), probeNamed("udp on the link-local network"), true);
  expectOutcome(W(), kServerUDP, true);
  EXPECT_GT(CounterOf(W().ListKillSwitch(), "Veltrin tunnel only 25"), 0);
  // Installed without it, the local network is reachable again.
  ASSERT_FALSE(Install(kEndpoint));
  expectOutcome(W(), udp, true);
}

TEST_F(KillSwitchNetns, ClearingOpensTheMachineAgain) {
  ASSERT_FALSE(Install(kEndpoint));
  expectOutcome(W(), kOutsideUDP, false);
  ASSERT_FALSE(InClient([] { return pl::ApplyKillSwitch(false, std::nullopt, {}); }));
  EXPECT_TRUE(W().ListKillSwitch().is_null());
  EXPECT_EQ(W().KillSwitchTables(), 0);
  for (const Case& c : kCases) expectOutcome(W(), c.probe, true);
  // Clearing what is not there succeeds.
  EXPECT_FALSE(InClient(pl::clearKillSwitch));
}

TEST_F(KillSwitchNetns, InstallingAgainReplacesTheTable) {
  ASSERT_FALSE(Install(kEndpoint));
  Json first = RulesOnly(W().ListKillSwitch());
  // Two chains, neighbour discovery in each, 24 filters (no tunnel interface yet).
  EXPECT_EQ(ruleCount(W().ListKillSwitch()), 26u);
  expectOutcome(W(), kServerUDP, true);  // counters move; they must not count as a difference

  ASSERT_FALSE(Install(kEndpoint));
  EXPECT_EQ(W().KillSwitchTables(), 1);
  EXPECT_EQ(RulesOnly(W().ListKillSwitch()), first);

  // A new endpoint moves the server exception with it.
  Probe newServer = kOutsideUDP;
  ASSERT_FALSE(Install(std::string(kOutsideAddr) + ":" + std::to_string(newServer.toPort)));
  EXPECT_EQ(W().KillSwitchTables(), 1);
  EXPECT_EQ(ruleCount(W().ListKillSwitch()), 26u);
  expectOutcome(W(), newServer, true);
  expectOutcome(W(), kServerUDP, false);
}

TEST_F(KillSwitchNetns, ARefusedBatchChangesNothing) {
  // A batch nft refuses halfway: a complete replacement, then a rule that jumps nowhere.
  Result<Json> bad = pl::KillSwitchBatch(
      tunnel::KillSwitchFilters(base::AddrPort{*base::ParseAddr("203.0.113.20"), 9000}, 0), "Veltrin");
  ASSERT_TRUE(bad.ok());
  (*bad)["nftables"].push_back(Json::parse(
      R"({"add":{"rule":{"family":"inet","table":"veltrin","chain":"output","expr":[{"jump":{"target":"nowhere"}}]}}})"));

  // While off, the machine stays open.
  Error e = InClient([&] { return pl::RunNftBatch(*bad); });
  EXPECT_TRUE(errors::Is(e, pl::ErrNftFailed)) << e.Text();
  EXPECT_EQ(W().KillSwitchTables(), 0);
  expectOutcome(W(), kOutsideUDP, true);

  // While on, the previous rules stay in force.
  ASSERT_FALSE(Install(kEndpoint));
  Json before = RulesOnly(W().ListKillSwitch());
  e = InClient([&] { return pl::RunNftBatch(*bad); });
  EXPECT_TRUE(errors::Is(e, pl::ErrNftFailed)) << e.Text();
  EXPECT_NE(e.Text().find("exit status"), std::string::npos) << e.Text();
  EXPECT_EQ(W().KillSwitchTables(), 1);
  EXPECT_EQ(RulesOnly(W().ListKillSwitch()), before);
  expectOutcome(W(), kOutsideUDP, false);
  expectOutcome(W(), kServerUDP, true);
}

TEST_F(KillSwitchNetns, TunnelTrafficPassesOnceAppliedWithTheInterface) {
  const std::vector<Probe> viaTunnel = {
      {"udp through the tunnel", Proto::UDP, Role::Client, "", 0, Role::Outside, kOutsideAddr, 9100},
      {"tcp through the tunnel", Proto::TCP, Role::Client, "", 0, Role::Outside, kOutsideAddr, 9101},
      {"ping through the tunnel", Proto::ICMP, Role::Client, "", 0, Role::Outside, kOutsideAddr, 0},
  };
  const Probe dnsOutside = probeNamed("dns to a public resolver");
  ASSERT_FALSE(Install(kEndpoint));
  W().AddTunnel();
  // Applied before the interface existed: its traffic stays blocked until applied again.
  for (const Probe& p : viaTunnel) expectOutcome(W(), p, false);

  ASSERT_FALSE(Install(kEndpoint));
  EXPECT_EQ(ruleCount(W().ListKillSwitch()), 30u);
  for (const Probe& p : viaTunnel) expectOutcome(W(), p, true);
  expectOutcome(W(), dnsOutside, false);
  expectOutcome(W(), kServerUDP, true);
  Json table = W().ListKillSwitch();
  EXPECT_GT(CounterOf(table, "Veltrin tunnel 25"), 0);
  EXPECT_GT(CounterOf(table, "Veltrin tunnel 26"), 0);
}

}  // namespace
}  // namespace veltrin::killswitch_test
