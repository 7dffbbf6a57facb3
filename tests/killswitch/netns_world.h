// A small world of network namespaces for kill-switch tests: a client, a router with a local
// network behind the client's link, and an outside network with a VPN server, an outside host
// and a public resolver. Rules are only ever applied inside these namespaces.
//
//   client eth0 --------------- c0 router o0 ----------- eth0 outside
//   192.0.2.2/25                192.0.2.1/25       203.0.113.1/24     203.0.113.10 (server)
//   10.66.200.2/24 (LAN)        10.66.200.1/24     2001:db8:2::1/64   203.0.113.20 (outside host)
//   2001:db8:1::2/64            2001:db8:1::1/64                      203.0.113.53 (resolver)
//   fe80::2/64                  fe80::1/64                            2001:db8:2::20
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace veltrin::killswitch_test {

enum class Role { Client, Router, Outside };

inline constexpr const char* kClientAddr = "192.0.2.2";
inline constexpr const char* kClientLanAddr = "10.66.200.2";
inline constexpr const char* kGateway = "192.0.2.1";
inline constexpr const char* kLanPeer = "10.66.200.1";
inline constexpr const char* kServerAddr = "203.0.113.10";
inline constexpr int kServerPort = 51820;
inline constexpr const char* kOutsideAddr = "203.0.113.20";
inline constexpr const char* kResolverAddr = "203.0.113.53";
inline constexpr const char* kClientAddr6 = "2001:db8:1::2";
inline constexpr const char* kOutsideAddr6 = "2001:db8:2::20";
// The router's link-local address as the client reaches it.
inline constexpr const char* kLinkPeer6 = "fe80::1%eth0";

class World {
public:
  // Builds the namespaces (names unique to this process); Error() tells why it could not.
  World();
  // Removes every namespace it made.
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const std::string& Error() const { return error_; }
  std::string Name(Role r) const;

  // Runs fn on a thread that has entered the namespace, and only there: a thread that could not
  // enter it, or finds itself in the namespace the test started in, runs nothing and fails.
  void In(Role r, const std::function<void()>& fn) const;
  // Runs a program (argv[0] found in the usual system folders) inside the namespace; the exit
  // status, output in out.
  int Exec(Role r, std::vector<std::string> argv, std::string* out = nullptr) const;
  // Runs a program outside any of the namespaces (only `ip` for building and removing them).
  static int Run(std::vector<std::string> argv, std::string* out = nullptr);

  // The kill-switch table as nft lists it, or a null value when it does not exist.
  nlohmann::json ListKillSwitch() const;
  // The number of tables named "veltrin" in the client.
  int KillSwitchTables() const;

  // Adds an interface named "Veltrin" to the client, with its other end in the router, and
  // routes the outside host through it, as a tunnel would. Removed by RemoveTunnel or with the
  // world.
  void AddTunnel() const;
  // Empties the client's neighbour cache, so that the next exchange must find its neighbour anew.
  void ForgetNeighbours() const;
  void RemoveTunnel() const;

private:
  void build();
  void settle() const;
  std::string prefix_;
  std::string error_;
  std::vector<std::string> made_;
};

// The rules of a listed table without handles or counter values: what must not change when the
// same set is installed again.
nlohmann::json RulesOnly(const nlohmann::json& listing);
// The packets counted by the listed rule with this comment; -1 when there is none.
long long CounterOf(const nlohmann::json& listing, const std::string& comment);

}  // namespace veltrin::killswitch_test
