// The nftables batch the Linux kill switch hands to nft: one transaction that replaces the
// table, base chains that drop by default, rules in weight order, and each filter's conditions
// read from this machine's side.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/linux/killswitch_nft.h"

namespace veltrin::platform::linux {
namespace {

using Json = nlohmann::json;

Json fullBatch() {
  Result<Json> b =
      KillSwitchBatch(tunnel::KillSwitchFilters(base::AddrPort{*base::ParseAddr("192.0.2.1"), 51820}, 5), "Veltrin");
  EXPECT_TRUE(b.ok()) << b.error().Text();
  return b.ok() ? *b : Json();
}

// The bodies of every "add" command of one kind, such as "rule" or "chain", in batch order.
std::vector<Json> added(const Json& batch, const std::string& kind) {
  std::vector<Json> out;
  for (const Json& cmd : batch["nftables"]) {
    if (cmd.contains("add") && cmd["add"].contains(kind)) out.push_back(cmd["add"][kind]);
  }
  return out;
}

// Comments of the rules added to one chain, in the order nft would evaluate them.
std::vector<std::string> commentsOf(const Json& batch, const std::string& chain) {
  std::vector<std::string> out;
  for (const Json& r : added(batch, "rule")) {
    if (r["chain"] == chain) out.push_back(r["comment"]);
  }
  return out;
}

TEST(KillSwitchBatch, ReplacesTheTableInOneTransaction) {
  Json batch = fullBatch();
  const Json& cmds = batch["nftables"];
  ASSERT_GE(cmds.size(), 6u);
  // The schema line must come first, before any command.
  EXPECT_EQ(cmds[0], Json::parse(R"({"metainfo":{"json_schema_version":1}})"));
  Json table = Json::parse(R"({"table":{"family":"inet","name":"veltrin"}})");
  // Adding the table before deleting it lets the delete succeed whether or not the table already
  // exists. The final add then recreates it empty, all within one batch.
  EXPECT_EQ(cmds[1], Json({{"add", table}}));
  EXPECT_EQ(cmds[2], Json({{"delete", table}}));
  EXPECT_EQ(cmds[3], Json({{"add", table}}));
  std::vector<Json> chains = added(batch, "chain");
  // Exactly two base chains, each hooked at the hook of its own name, with a drop policy so
  // anything no rule accepts is dropped.
  ASSERT_EQ(chains.size(), 2u);
  for (const Json& c : chains) {
    EXPECT_EQ(c["hook"], c["name"]);
    EXPECT_EQ(c["type"], "filter");
    EXPECT_EQ(c["prio"], kKillSwitchPriority);
    EXPECT_EQ(c["policy"], "drop");
  }
  EXPECT_EQ(chains[0]["name"], "output");
  EXPECT_EQ(chains[1]["name"], "input");
  // Every rule must sit in the veltrin table of the inet family.
  for (const Json& r : added(batch, "rule")) {
    EXPECT_EQ(r["family"], "inet");
    EXPECT_EQ(r["table"], "veltrin");
    const Json& expr = r["expr"];
    ASSERT_GE(expr.size(), 3u);
    // Every rule ends with a counter and then its verdict, which is why the counter is the second
    // to last expression.
    EXPECT_TRUE(expr[expr.size() - 2].contains("counter")) << r["comment"];
  }
  // Nothing but the table is touched: no flush of the ruleset, no other table.
  for (const Json& cmd : cmds) {
    // A flush would clear rules beyond this table, so any flush command fails the test.
    if (cmd.contains("flush")) ADD_FAILURE() << cmd;
    if (cmd.contains("add") && cmd["add"].contains("table")) {
      EXPECT_EQ(cmd["add"], table);
    }
  }
}

TEST(KillSwitchBatch, RulesFollowTheWeights) {
  Json batch = fullBatch();
  // Output rules carry the odd-numbered comments and input rules the even ones, apart from
  // neighbour discovery, which opens both chains. Blocks come last so every permit is tried before
  // them.
  std::vector<std::string> out = {"Veltrin neighbour discovery", "Veltrin loopback 2",       "Veltrin loopback 6",
                                  "Veltrin server 23",           "Veltrin tunnel 25",        "Veltrin tunnel 27",
                                  "Veltrin address 9",           "Veltrin local network 11", "Veltrin local network 13",
                                  "Veltrin local network 15",    "Veltrin local network 17", "Veltrin local network 19",
                                  "Veltrin local network 21",    "Veltrin block 1",          "Veltrin block 5"};
  std::vector<std::string> in = {"Veltrin neighbour discovery", "Veltrin loopback 4",       "Veltrin loopback 8",
                                 "Veltrin server 24",           "Veltrin tunnel 26",        "Veltrin tunnel 28",
                                 "Veltrin address 10",          "Veltrin local network 12", "Veltrin local network 14",
                                 "Veltrin local network 16",    "Veltrin local network 18", "Veltrin local network 20",
                                 "Veltrin local network 22",    "Veltrin block 3",          "Veltrin block 7"};
  EXPECT_EQ(commentsOf(batch, "output"), out);
  EXPECT_EQ(commentsOf(batch, "input"), in);

  // Without a server and with 0, no server or tunnel rules may appear.
  Result<Json> bare = KillSwitchBatch(tunnel::KillSwitchFilters(std::nullopt, 0), "Veltrin");
  ASSERT_TRUE(bare.ok());
  for (const std::string& c : commentsOf(*bare, "output")) {
    EXPECT_EQ(c.find("server"), std::string::npos) << c;
    EXPECT_EQ(c.find("tunnel"), std::string::npos) << c;
  }
  // 24 is the 30 rules of the full batch less its two server and four tunnel rules.
  EXPECT_EQ(added(*bare, "rule").size(), 22u + 2u);

  // A tunnel resolver's block sits after the tunnel's permit and before the local networks.
  Result<Json> withResolver =
      KillSwitchBatch(tunnel::KillSwitchFilters(base::AddrPort{*base::ParseAddr("192.0.2.1"), 51820}, 5,
                                                {*base::ParseAddr("10.66.0.1")}),
                      "Veltrin");
  ASSERT_TRUE(withResolver.ok());
  std::vector<std::string> outWith = out;
  // Index 7 places the block after "Veltrin address 9" and before "Veltrin local network 11"; only
  // the output chain is checked.
  outWith.insert(outWith.begin() + 7, "Veltrin tunnel only 29");
  EXPECT_EQ(commentsOf(*withResolver, "output"), outWith);
}

TEST(KillSwitchBatch, ConditionsAsSeenFromThisMachine) {
  // Each expected expression starts with an address family match, then its conditions, then
  // counter and verdict.
  const std::string nf4 = R"({"match":{"op":"==","left":{"meta":{"key":"nfproto"}},"right":"ipv4"}})";
  const std::string nf6 = R"({"match":{"op":"==","left":{"meta":{"key":"nfproto"}},"right":"ipv6"}})";
  const std::string udp = R"({"match":{"op":"==","left":{"meta":{"key":"l4proto"}},"right":17}})";
  // th builds a transport header field match, used here for the ports.
  auto th = [](const char* f, int v) {
    return R"({"match":{"op":"==","left":{"payload":{"protocol":"th","field":")" + std::string(f) + R"("}},"right":)" +
           std::to_string(v) + "}}";
  };
  auto addr = [](const char* proto, const char* f, const std::string& right) {
    return R"({"match":{"op":"==","left":{"payload":{"protocol":")" + std::string(proto) + R"(","field":")" + f +
           R"("}},"right":)" + right + "}}";
  };
  auto ifname = [](const char* key, const char* name) {
    return R"({"match":{"op":"==","left":{"meta":{"key":")" + std::string(key) + R"("}},"right":")" + name + "\"}}";
  };
  const std::string accept = R"({"counter":null},{"accept":null})";
  const std::string drop = R"({"counter":null},{"drop":null})";
  struct Case {
    const char* comment;
    const char* chain;
    std::string expr;
  };
  std::vector<Case> cases = {
      {"Veltrin block 1", "output", "[" + nf4 + "," + drop + "]"},
      {"Veltrin block 7", "input", "[" + nf6 + "," + drop + "]"},
      {"Veltrin loopback 2", "output", "[" + nf4 + "," + ifname("oifname", "lo") + "," + accept + "]"},
      {"Veltrin loopback 8", "input", "[" + nf6 + "," + ifname("iifname", "lo") + "," + accept + "]"},
      {"Veltrin address 9", "output", "[" + nf4 + "," + udp + "," + th("sport", 68) + "," + accept + "]"},
      {"Veltrin address 10", "input", "[" + nf4 + "," + udp + "," + th("dport", 68) + "," + accept + "]"},
      {"Veltrin local network 13", "output",
       "[" + nf4 + "," + addr("ip", "daddr", R"({"prefix":{"addr":"172.16.0.0","len":12}})") + "," + accept + "]"},
      {"Veltrin local network 18", "input",
       "[" + nf4 + "," + addr("ip", "saddr", R"({"prefix":{"addr":"169.254.0.0","len":16}})") + "," + accept + "]"},
      {"Veltrin local network 21", "output",
       "[" + nf6 + "," + addr("ip6", "daddr", R"({"prefix":{"addr":"fc00::","len":7}})") + "," + accept + "]"},
      {"Veltrin local network 20", "input",
       "[" + nf6 + "," + addr("ip6", "saddr", R"({"prefix":{"addr":"fe80::","len":10}})") + "," + accept + "]"},
      {"Veltrin server 23", "output",
       "[" + nf4 + "," + udp + "," + th("dport", 51820) + "," + addr("ip", "daddr", "\"192.0.2.1\"") + "," + accept +
           "]"},
      {"Veltrin server 24", "input",
       "[" + nf4 + "," + udp + "," + th("sport", 51820) + "," + addr("ip", "saddr", "\"192.0.2.1\"") + "," + accept +
           "]"},
      {"Veltrin tunnel 25", "output", "[" + nf4 + "," + ifname("oifname", "Veltrin") + "," + accept + "]"},
      {"Veltrin tunnel 28", "input", "[" + nf6 + "," + ifname("iifname", "Veltrin") + "," + accept + "]"},
  };
  std::map<std::string, Json> rules;
  // Keyed by comment, so each case finds its rule regardless of its position in the batch.
  for (const Json& r : added(fullBatch(), "rule")) rules[r["comment"]] = r;
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the comment to any failure inside this iteration.
    SCOPED_TRACE(c.comment);
    ASSERT_TRUE(rules.count(c.comment));
    EXPECT_EQ(rules[c.comment]["chain"], c.chain);
    EXPECT_EQ(rules[c.comment]["expr"], Json::parse(c.expr)) << rules[c.comment]["expr"].dump();
  }
}

TEST(KillSwitchBatch, NeighbourDiscoveryStaysOnTheLink) {
  auto nd = [](const char* types) {
    // l4proto 58 with a hop limit of 255 accepts only neighbour discovery packets that have not
    // been forwarded by a router.
    return Json::parse(std::string(R"([{"match":{"op":"==","left":{"meta":{"key":"nfproto"}},"right":"ipv6"}},
        {"match":{"op":"==","left":{"meta":{"key":"l4proto"}},"right":58}},
        {"match":{"op":"==","left":{"payload":{"protocol":"icmpv6","field":"type"}},"right":{"set":)") +
                       types + R"(}}},
        {"match":{"op":"==","left":{"payload":{"protocol":"ip6","field":"hoplimit"}},"right":255}},
        {"counter":null},{"accept":null}])");
  };
  std::map<std::string, Json> byChain;
  for (const Json& r : added(fullBatch(), "rule")) {
    if (r["comment"] == "Veltrin neighbour discovery") byChain[r["chain"]] = r["expr"];
  }
  // Outgoing allows router solicitations and incoming allows router advertisements; neighbour
  // solicitations and advertisements pass both ways.
  EXPECT_EQ(byChain["output"], nd(R"(["nd-router-solicit","nd-neighbor-solicit","nd-neighbor-advert"])"));
  EXPECT_EQ(byChain["input"], nd(R"(["nd-router-advert","nd-neighbor-solicit","nd-neighbor-advert"])"));
}

TEST(KillSwitchBatch, RefusesConditionsWithoutAnNftablesForm) {
  // Builds a one-filter permit set holding a single condition.
  auto filterWith = [](tunnel::Layer l, tunnel::Condition c) {
    tunnel::Filter f;
    f.n = 1;
    f.name = "odd";
    f.layer = l;
    f.action = tunnel::Action::Permit;
    f.conditions = {c};
    return std::vector<tunnel::Filter>{f};
  };
  // These are three conditions with no nftables form: a Flags condition, a 32-bit value in an IPv6
  // layer, and an IPv6 prefix in an IPv4 layer.
  tunnel::Condition otherFlag{tunnel::Field::Flags, tunnel::ValueType::Uint32, 4, {}};
  tunnel::Condition v4InV6{tunnel::Field::IPRemoteAddress, tunnel::ValueType::Uint32, 0xC0000201, {}};
  tunnel::Condition v6RangeInV4{tunnel::Field::IPRemoteAddress, tunnel::ValueType::V6AddrMask, 0,
                                *base::ParsePrefix("fc00::/7")};
  for (const auto& set : {filterWith(tunnel::Layer::ConnectV4, otherFlag), filterWith(tunnel::Layer::ConnectV6, v4InV6),
                          filterWith(tunnel::Layer::RecvAcceptV4, v6RangeInV4)}) {
    Result<Json> b = KillSwitchBatch(set, "Veltrin");
    ASSERT_FALSE(b.ok());
    // Each set must fail as a whole with ErrUntranslatable, so no batch is produced.
    EXPECT_TRUE(errors::Is(b.error(), ErrUntranslatable)) << b.error().Text();
  }
}

TEST(KillSwitchBatch, ClearRemovesOnlyTheTable) {
  // Clearing uses the same add-then-delete pair without re-adding, so it succeeds when no table
  // exists and leaves other tables alone.
  EXPECT_EQ(ClearKillSwitchBatch(), Json::parse(R"({"nftables":[{"metainfo":{"json_schema_version":1}},
      {"add":{"table":{"family":"inet","name":"veltrin"}}},
      {"delete":{"table":{"family":"inet","name":"veltrin"}}}]})"));
}

}  // namespace
}  // namespace veltrin::platform::linux
