/*
 * Drives the service Manager through its JSON request handler against the fixture's scripted
 * tunnel, fake resolver, in-memory store and logged kill-switch callback. Tests cover the request
 * envelope, connects refused without changing state, lookup of the normalised name, what is
 * persisted before and after a start, a disconnect arriving during a held start, preferences and
 * their failures, kill-switch re-apply at start-up, and connection deadlines. Threaded tests hold
 * the tunnel start or a lookup, check what other callers see, then release it and join before
 * reading each answer.
 */
#include <condition_variable>
#include <future>
#include <thread>

#include "service/manager_fixture.h"

namespace veltrin::service::testing {
namespace {

using namespace std::chrono_literals;

// Each command accepts only its own members. Prefs on status or get_prefs and config on disconnect
// are bad requests, and set_prefs requires prefs. Unknown top-level members and trailing data are
// malformed, but a trailing newline is accepted. A missing v reads as protocol 0, and an unknown
// command is named in the message.
TEST_F(ManagerTest, RequestEnvelope) {
  struct Case {
    const char* payload;
    bool ok;
    const char* error;
    const char* message;
  } cases[] = {
      {R"({"v":1,"cmd":"status","prefs":{}})", false, "bad_request", ""},
      {R"({"v":1,"cmd":"disconnect","config":{}})", false, "bad_request", ""},
      {R"({"v":1,"cmd":"set_prefs"})", false, "bad_request", ""},
      {R"({"v":2,"cmd":"status"})", false, "unsupported_version", "protocol 2 not supported"},
      {R"({"cmd":"status"})", false, "unsupported_version", "protocol 0 not supported"},
      {R"({"v":1,"cmd":"ping"})", false, "unknown_command", "ping"},
      {R"({"v":1,"cmd":"status","x":1})", false, "bad_request", "malformed request"},
      {R"({"v":1,"cmd":"status"}{"v":1})", false, "bad_request", "malformed request"},
      {"{\"v\":1,\"cmd\":\"status\"}\n", true, "", ""},
      {R"({"v":1,"cmd":"set_prefs","prefs":{}})", true, "", ""},
      {R"({"v":1,"cmd":"get_prefs","prefs":{"kill_switch":false}})", false, "bad_request", ""},
      {R"({"v":1,"cmd":"get_prefs"})", true, "", ""},
  };
  for (const Case& c : cases) {
    ipc::Response r = request(c.payload);
    EXPECT_EQ(r.OK, c.ok) << c.payload;
    EXPECT_EQ(r.Error, c.error) << c.payload;
    EXPECT_EQ(r.Message, c.message) << c.payload;
  }
  ipc::Response hello = request(R"({"v":1,"cmd":"hello"})");
  EXPECT_TRUE(hello.OK);
  EXPECT_EQ(hello.ServiceVersion, "0.3.2");
  EXPECT_EQ(hello.ProtocolVersion, 1);
  // With nothing connected, the status inside hello marshals with only its state and zero
  // counters.
  EXPECT_EQ(base::Marshal(ipc::ToJSON(*hello.Status)), R"({"state":"disconnected","rx_bytes":0,"tx_bytes":0})");
}

// One good connect comes first. Each refusal after it must leave the wanted config and Want flag
// as they were, and the tunnel is started only once overall.
TEST_F(ManagerTest, ConnectRefusalsChangeNothing) {
  ASSERT_TRUE(connect().OK);
  Reconnect before = m.ReconnectState();
  struct Case {
    std::string allowlist;
    ipc::TunnelConfig cfg;
    const char* error;
    const char* message;
    // Only a request that passes every check reaches the resolver; the allowlist, config, key and
    // endpoint refusals all come before any lookup.
    bool looksUp;
  };
  ipc::TunnelConfig badMTU = validConfig();
  badMTU.MTU = 100;
  ipc::TunnelConfig badPort = validConfig();
  badPort.Endpoint = "se1.vpn.veltrin.test:51821";
  std::vector<Case> cases = {
      {"", validConfig(), "internal", "allowlist unavailable", false},
      {kAllowlist, badMTU, "invalid_config", "", false},
      {R"({"version":1,"hosts":["*.vpn.veltrin.test"],"ips":[],"peer_keys":[")" + key(3) + R"("]})", validConfig(),
       "endpoint_not_allowed", "server key not allowed", false},
      {kAllowlist, validConfig("evil.example.com"), "endpoint_not_allowed", "evil.example.com", false},
      {kAllowlist, badPort, "endpoint_not_allowed", "se1.vpn.veltrin.test", false},
      {kAllowlist, validConfig("down.vpn.veltrin.test"), "resolve_failed", "down.vpn.veltrin.test", true},
  };
  for (const Case& c : cases) {
    allowlistText = c.allowlist;
    // Compared after the connect to tell whether this case caused a lookup.
    int lookups = resolver.lookups;
    ipc::Response r = connect(c.cfg);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(resolver.lookups > lookups, c.looksUp) << c.error;
    Reconnect after = m.ReconnectState();
    EXPECT_EQ(after.Config, before.Config);
    EXPECT_TRUE(after.Want);
  }
  // Only the first connect reached the tunnel.
  EXPECT_EQ(tun.reasons.size(), 1u);
}

TEST_F(ManagerTest, TheNormalisedServerNameIsLookedUp) {
  // The resolver knows only the lower-case name without the trailing dot; the service must
  // resolve the name it checked against the allowlist, not the caller's spelling.
  ipc::Response r = connect(validConfig("SE2.Vpn.Veltrin.TEST."));
  ASSERT_TRUE(r.OK) << r.Error << " " << r.Message;
  // There is exactly one lookup, of the lower-case name without the trailing dot. Its answer then
  // appears in the status and in the tunnel's config text.
  EXPECT_EQ(resolver.Asked(), std::vector<std::string>{"se2.vpn.veltrin.test"});
  EXPECT_EQ(r.Status->Endpoint, "203.0.113.10:51820");
  EXPECT_NE(tun.configs[0].find("Endpoint = 203.0.113.10:51820"), std::string::npos) << tun.configs[0];
}

TEST_F(ManagerTest, ConnectBringsTheTunnelUpAndPersists) {
  ipc::Response r = connect();
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.Status->State, "connected");
  EXPECT_EQ(r.Status->Endpoint, "198.51.100.10:51820");
  EXPECT_EQ(r.Status->Address, "10.66.0.2/32");
  EXPECT_EQ(r.Status->Interface, "Veltrin");
  // The start is given the reason "user connect".
  EXPECT_EQ(tun.reasons, std::vector<std::string>{"user connect"});
  EXPECT_NE(tun.configs[0].find("Endpoint = 198.51.100.10:51820"), std::string::npos);
  EXPECT_TRUE(store.state.Want);
  // The stored config is the exact text given to the tunnel.
  EXPECT_EQ(store.state.WGQuick, tun.configs[0]);

  // ConnectedSince stays fixed as the clock advances: it marks the start, not the time of the
  // status request.
  std::int64_t since = r.Status->ConnectedSince;
  advance(30s);
  EXPECT_EQ(status().ConnectedSince, since);

  ipc::Response d = request(R"({"v":1,"cmd":"disconnect"})");
  ASSERT_TRUE(d.OK);
  EXPECT_EQ(d.Status->State, "disconnected");
  // Nothing wanted: no configuration text (no key material) in the stored state.
  EXPECT_EQ(encodeSession(store.state), R"({"want":false,"auto_connect":false,"kill_switch":false})");
}

TEST_F(ManagerTest, StatusIsConnectingWhileTheStartRuns) {
  tun.hold = true;
  ipc::Response answer;
  std::thread t([&] { answer = connect(); });
  // WaitInUp returns once the held start is inside the tunnel's start, so status reads the
  // in-between state, with the resolved endpoint already shown.
  tun.WaitInUp();
  ipc::Status st = status();
  EXPECT_EQ(st.State, "connecting");
  EXPECT_EQ(st.Address, "10.66.0.2/32");
  EXPECT_EQ(st.Endpoint, "198.51.100.10:51820");
  tun.Release();
  t.join();
  EXPECT_EQ(answer.Status->State, "connected");
}

TEST_F(ManagerTest, TheWantedConnectionIsSavedBeforeTheStart) {
  // A service killed during the start must find, when it comes back, what it was asked for.
  tun.hold = true;
  std::thread t([&] { (void)connect(); });
  tun.WaitInUp();
  {
    std::lock_guard lk(store.m);
    EXPECT_TRUE(store.state.Want);
    EXPECT_EQ(store.state.Endpoint, "198.51.100.10:51820");
    EXPECT_EQ(store.state.Address, "10.66.0.2/32");
    EXPECT_EQ(store.state.WGQuick, tun.configs[0]);
  }
  tun.Release();
  t.join();
}

// With a disconnect queued behind a running start, the connect answers OK but its status is
// disconnected. The tunnel is taken down once and Want is cleared.
TEST_F(ManagerTest, DisconnectDuringAStartWinsAfterTheStart) {
  tun.hold = true;
  ipc::Response connectAnswer, disconnectAnswer;
  std::thread c([&] { connectAnswer = connect(); });
  tun.WaitInUp();
  std::thread d([&] { disconnectAnswer = request(R"({"v":1,"cmd":"disconnect"})"); });
  // Releasing before the disconnect is queued would let it arrive after the start, and the
  // queueing would go untested.
  waitDisconnectQueued();
  tun.Release();
  c.join();
  d.join();
  ASSERT_TRUE(connectAnswer.OK);
  EXPECT_EQ(connectAnswer.Status->State, "disconnected");
  EXPECT_TRUE(disconnectAnswer.OK);
  EXPECT_EQ(tun.downs, 1);
  EXPECT_FALSE(store.state.Want);
}

// Every failed start keeps Want and the stored config. Stopped, not-started and other errors leave
// the status connecting with no status error. A tunnel without an address leaves the state error
// and reports tunnel_address. Each case logs "tunnel start failed: " plus its code.
TEST_F(ManagerTest, FailedStartsKeepTheWantedConnection) {
  struct Case {
    Error upError;
    const char* code;
    const char* state;
    const char* statusError;
  } cases[] = {
      {errors::WithText(tunnel::ErrTunnelStopped, "tunnel stopped: exit 0/1"), "tunnel_stopped", "connecting", ""},
      {tunnel::ErrTunnelNotStarted, "tunnel_timeout", "connecting", ""},
      {errors::New("access denied"), "tunnel_failed", "connecting", ""},
      {tunnel::ErrTunnelNoAddress, "tunnel_address", "error", "tunnel_address"},
  };
  for (const Case& c : cases) {
    // The tunnel is reset for each case so one case's outcome does not carry into the next; each
    // start then meets that case's error.
    tun.SetRunning(false);
    tun.ready = true;
    tun.results = {c.upError};
    ipc::Response r = connect();
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, c.code);
    EXPECT_EQ(r.Message, "");
    EXPECT_TRUE(store.state.Want) << c.code;
    EXPECT_FALSE(store.state.WGQuick.empty());
    ipc::Status st = status();
    EXPECT_EQ(st.State, c.state) << c.code;
    EXPECT_EQ(st.Error, c.statusError);
    EXPECT_TRUE(svcLogged(std::string("tunnel start failed: ") + c.code));
  }
}

TEST_F(ManagerTest, KillSwitchPreference) {
  // On while nothing is wanted: recorded, nothing installed.
  EXPECT_TRUE(request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":true}})").OK);
  EXPECT_TRUE(killCalls.empty());
  EXPECT_TRUE(store.state.KillSwitch);
  // A connect installs it for the resolved endpoint.
  // The tunnel's resolver is blocked outside the tunnel.
  ASSERT_TRUE(connect().OK);
  EXPECT_EQ(killCalls, std::vector<std::string>{"on 198.51.100.10:51820 dns 10.66.0.1"});
  // A disconnect leaves it in place.
  ASSERT_TRUE(request(R"({"v":1,"cmd":"disconnect"})").OK);
  EXPECT_EQ(killCalls.size(), 1u);
  // Off always calls the function, with the last endpoint (empty now).
  EXPECT_TRUE(request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":false,"auto_connect":true}})").OK);
  EXPECT_EQ(killCalls.back(), "off ");
  EXPECT_TRUE(store.state.AutoConnect);
  // The re-apply returns no error and adds no call while the preference is off.
  EXPECT_FALSE(m.ReapplyKillSwitch());
  EXPECT_EQ(killCalls.size(), 2u);
}

TEST_F(ManagerTest, GetPrefsAnswersWhatTheMachineHolds) {
  // The answer carries both preferences and nothing else; every other answer carries none.
  auto prefs = [this] { return base::Marshal(ipc::ToJSON(request(R"({"v":1,"cmd":"get_prefs"})"))); };
  EXPECT_EQ(prefs(), R"({"ok":true,"prefs":{"auto_connect":false,"kill_switch":false}})");
  ipc::Response set = request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":true}})");
  ASSERT_TRUE(set.OK);
  // The set_prefs answer carries no prefs member.
  EXPECT_FALSE(set.Prefs);
  EXPECT_EQ(prefs(), R"({"ok":true,"prefs":{"auto_connect":false,"kill_switch":true}})");
  ASSERT_TRUE(request(R"({"v":1,"cmd":"set_prefs","prefs":{"auto_connect":true}})").OK);
  EXPECT_EQ(prefs(), R"({"ok":true,"prefs":{"auto_connect":true,"kill_switch":true}})");
  EXPECT_FALSE(request(R"({"v":1,"cmd":"status"})").Prefs);
  // A change the filters refused is not what the machine holds.
  killErr = errors::New("nft: exit status 1");
  ASSERT_TRUE(connect().OK);
  EXPECT_EQ(request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":false}})").Error, "tunnel_failed");
  // After the refused switch-off, get_prefs reports kill_switch false, and auto_connect is still
  // true.
  EXPECT_EQ(prefs(), R"({"ok":true,"prefs":{"auto_connect":true,"kill_switch":false}})");
}

// A refused change is not saved, yet the preference ends up off in memory whichever direction
// failed.
TEST_F(ManagerTest, FailingKillSwitchChangeAnswersTunnelFailed) {
  ASSERT_TRUE(request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":true}})").OK);
  ASSERT_TRUE(connect().OK);
  killErr = errors::New("nft: exit status 1");
  int saves = store.saves;
  ipc::Response r = request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":false}})");
  EXPECT_EQ(r.Error, "tunnel_failed");
  EXPECT_EQ(store.saves, saves) << "a failed change is not persisted";
  // The preference is off in memory: a start-up re-apply installs nothing.
  killCalls.clear();
  EXPECT_FALSE(m.ReapplyKillSwitch());
  EXPECT_TRUE(killCalls.empty());
  // A failed install when switching on leaves it off too.
  ipc::Response on = request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":true}})");
  EXPECT_EQ(on.Error, "tunnel_failed");
  killErr = Error();
  killCalls.clear();
  EXPECT_FALSE(m.ReapplyKillSwitch());
  EXPECT_TRUE(killCalls.empty());
}

// Not wanted with filters kept: no call. Not wanted but filters lost at boot: "on" with no server
// and no resolvers. Wanted: "on" with the saved endpoint and every DNS address from the saved
// config text, whatever lostAtBoot is.
TEST_F(ManagerTest, StartReappliesTheSwitchWhereFiltersDoNotSurviveReboot) {
  // The restored configuration's resolvers are blocked outside the tunnel from the start.
  const std::string config =
      "[Interface]\nPrivateKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\nAddress = 10.66.0.2/32\n"
      "DNS = 10.66.0.1, 10.66.0.53\n";
  struct Case {
    bool lostAtBoot;
    bool want;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, {}},
      {true, false, {"on "}},
      {false, true, {"on 198.51.100.10:51820 dns 10.66.0.1 dns 10.66.0.53"}},
      {true, true, {"on 198.51.100.10:51820 dns 10.66.0.1 dns 10.66.0.53"}},
  };
  for (const Case& c : cases) {
    Manager fresh;
    fresh.Tunnel = &tun;
    fresh.FiltersLostAtBoot = c.lostAtBoot;
    // Shares the fixture's logging callback, so killCalls records the fresh manager's calls.
    fresh.ApplyKillSwitch = m.ApplyKillSwitch;
    SessionState saved{
        c.want, false, true, c.want ? config : "", c.want ? "10.66.0.2/32" : "", c.want ? "198.51.100.10:51820" : ""};
    fresh.Restore(std::chrono::seconds(600), saved);
    // Cleared after Restore so that only the re-apply's calls are counted.
    killCalls.clear();
    EXPECT_FALSE(fresh.ReapplyKillSwitch());
    EXPECT_EQ(killCalls, c.calls) << c.lostAtBoot << c.want;
  }
}

// The store's save failure appears in the standard log as "session: disk full", and the connect
// still answers OK.
TEST_F(ManagerTest, SaveFailureIsLoggedNotReturned) {
  store.failSave = true;
  EXPECT_TRUE(connect().OK);
  std::lock_guard lk(logMu);
  EXPECT_NE(std::find(stdLines.begin(), stdLines.end(), "session: disk full"), stdLines.end());
}

// A lookup that waits until the test lets it go.
class HeldResolver : public policy::Resolver {
public:
  // Marks started, wakes waitStarted, then blocks until release. It answers the same single
  // address whatever name is asked.
  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context&, std::string_view, std::string_view) override {
    std::unique_lock lk(mu);
    started = true;
    cv.notify_all();
    // The predicate covers spurious wake-ups and a release that came before the wait.
    cv.wait(lk, [this] { return released; });
    return std::vector<policy::Addr>{*policy::ParseAddr("198.51.100.10")};
  }
  void waitStarted() {
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return started; });
  }
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, released = false;
};

// While a connect is blocked in its lookup, status, set_prefs and diagnostics must still answer,
// and the connect completes after release.
TEST_F(ManagerTest, ASlowLookupDoesNotStallOtherCallers) {
  allowlistText = kAllowlist;
  HeldResolver held;
  m.Resolver = &held;
  std::thread slow([this] { EXPECT_TRUE(connect().OK); });
  held.waitStarted();
  // Status, preferences and diagnostics answer while the connect waits for its lookup.
  auto others = std::async(std::launch::async, [this] {
    return request(R"({"v":1,"cmd":"status"})").OK &&
           request(R"({"v":1,"cmd":"set_prefs","prefs":{"auto_connect":true}})").OK &&
           request(R"({"v":1,"cmd":"diagnostics"})").OK;
  });
  // The 30-second bound keeps a stalled handler from hanging the test. The lookup is released
  // either way before joining, so the slow thread can finish.
  bool answered = others.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held.release();
  slow.join();
  ASSERT_TRUE(answered) << "other callers waited for the lookup";
  EXPECT_TRUE(others.get());
  EXPECT_EQ(status().State, "connected");
}

// A connection that records its deadlines and offers one request.
class RecordingConn : public ipc::Conn {
public:
  // Frames the request with a four-byte big-endian length ahead of its text; a 22-byte request,
  // for example, gets the bytes 0, 0, 0, 22.
  explicit RecordingConn(std::string request) {
    std::uint32_t n = static_cast<std::uint32_t>(request.size());
    in = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    in += request;
  }
  Result<size_t> Read(std::span<std::uint8_t> p) override {
    // Records how many deadlines were set before the first read, so the test knows which deadline
    // reading ran under.
    if (at == 0) readAt = deadlines.size();
    if (at >= in.size()) return errors::ErrEOF;
    size_t n = std::min(p.size(), in.size() - at);
    std::copy_n(in.data() + at, n, p.data());
    at += n;
    return n;
  }
  Error Write(std::span<const std::uint8_t>) override {
    // Records the deadline count at the latest write.
    writeAt = deadlines.size();
    return {};
  }
  Error SetDeadline(base::Clock::time_point d) override {
    // Stores each deadline as the time left from now, for comparison with kRequestDeadline and
    // kServeDeadline.
    deadlines.push_back(d - base::Clock::now());
    return {};
  }
  void Close() override {}
  std::string in;
  size_t at = 0, readAt = 0, writeAt = 0;
  std::vector<base::Clock::duration> deadlines;
};

TEST_F(ManagerTest, TheRequestMustArriveSoonHandlingMayTakeLong) {
  RecordingConn conn(R"({"v":1,"cmd":"status"})");
  m.ServeConn(base::Context::Background(), conn);
  ASSERT_EQ(conn.readAt, 1u);   // reading ran under the first deadline
  ASSERT_EQ(conn.writeAt, 2u);  // the answer under the second
  // Each duration is taken just after its deadline is set. The first is at most the request
  // deadline; the second exceeds it, so handling gets a longer budget bounded by kServeDeadline.
  EXPECT_LE(conn.deadlines[0], kRequestDeadline);
  EXPECT_GT(conn.deadlines[1], kRequestDeadline);
  EXPECT_LE(conn.deadlines[1], kServeDeadline);
}

// Integer members take any JSON integer; one out of range is judged by what it means.
TEST_F(ManagerTest, OutOfRangeIntegersAreJudgedByTheirMeaning) {
  allowlistText = kAllowlist;
  std::string cfg = base::Marshal(ipc::ToJSON(validConfig()));
  // Replaces one member's value in the marshalled config text up to the next comma or brace, and
  // wraps the result as a connect request. It assumes the member is present and that its value
  // contains no comma or brace.
  auto withMember = [&](const std::string& name, const std::string& value) {
    std::string c = cfg;
    size_t at = c.find("\"" + name + "\":");
    size_t end = c.find_first_of(",}", at);
    c.replace(at, end - at, "\"" + name + "\":" + value);
    return R"({"v":1,"cmd":"connect","config":)" + c + "}";
  };
  // An out-of-range integer version answers unsupported_version, while a fraction or a string
  // answers bad_request. An out-of-range mtu or keepalive answers invalid_config, while a
  // fractional mtu answers bad_request.
  struct Case {
    std::string request;
    const char* error;
  } cases[] = {
      {R"({"v":4294967297,"cmd":"status"})", ipc::code::kUnsupportedVersion},
      {R"({"v":-9223372036854775808,"cmd":"status"})", ipc::code::kUnsupportedVersion},
      {R"({"v":18446744073709551615,"cmd":"status"})", ipc::code::kUnsupportedVersion},
      {R"({"v":100000000000000000000000,"cmd":"status"})", ipc::code::kUnsupportedVersion},
      {R"({"v":1.5,"cmd":"status"})", ipc::code::kBadRequest},
      {R"({"v":"1","cmd":"status"})", ipc::code::kBadRequest},
      {withMember("mtu", "4294968716"), ipc::code::kInvalidConfig},
      {withMember("mtu", "-4294965876"), ipc::code::kInvalidConfig},
      {withMember("mtu", "99999999999999999999999"), ipc::code::kInvalidConfig},
      {withMember("persistent_keepalive", "4294967321"), ipc::code::kInvalidConfig},
      {withMember("mtu", "1420.5"), ipc::code::kBadRequest},
  };
  for (const Case& c : cases) {
    ipc::Response r = request(c.request);
    EXPECT_FALSE(r.OK) << c.request;
    EXPECT_EQ(r.Error, c.error) << c.request;
  }
  // No case reached the tunnel.
  EXPECT_EQ(tun.configs.size(), 0u);
}

}  // namespace
}  // namespace veltrin::service::testing
