// The backend in this process on loopback, spoken to with raw HTTP: bad request bodies get a
// clear 4xx and change nothing, and racing registrations keep the device limit.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "base/json.h"
#include "devbackend/server.h"

namespace veltrin::devbackend {
namespace {

namespace fs = std::filesystem;

// Starts a backend on a loopback port in a background thread and logs in once. Each test therefore
// begins with a fresh data directory, the seeded account and a live access and refresh token pair.
class LoopbackBackend : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/veltrin-devbackend-XXXXXX";
    dir = ::mkdtemp(tmpl);
    Options o;
    // The data directory lives inside the temporary directory, so TearDown's remove_all deletes it
    // too. The seed file supplies the account the login below uses.
    o.dataDir = dir / "data";
    o.seedFile = std::string(VELTRIN_SOURCE_DIR) + "/tools/devbackend/seed.json";
    Result<std::unique_ptr<Backend>> b = Backend::Create(o);
    ASSERT_TRUE(b.ok()) << b.error().Text();
    backend = std::move(*b);
    // Bind comes before the serving thread starts, so the port is known and listening before any
    // client connects. Serve runs until Stop is called in TearDown.
    Result<int> port = backend->Bind();
    ASSERT_TRUE(port.ok());
    thread = std::thread([this] { backend->Serve(); });
    listenPort = *port;
    http = std::make_unique<httplib::Client>("127.0.0.1", listenPort);
    // The login goes through HTTP, so the tokens are ones the server issued. The access token goes
    // into auth for every later request, and the first test later checks that the refresh token
    // still rotates.
    auto res = http->Post("/api/v1/auth/login", R"({"email":"demo@veltrin.test","password":"veltrin-demo"})",
                          "application/json");
    ASSERT_TRUE(res && res->status == 200);
    base::Json t = base::Json::parse(res->body);
    access = t["access_token"];
    refresh = t["refresh_token"];
    auth = {{"Authorization", "Bearer " + access}};
  }
  void TearDown() override {
    // Stop must come before join, or Serve never returns and join blocks. The null check covers a
    // SetUp that failed before creating the backend.
    if (backend) backend->Stop();
    if (thread.joinable()) thread.join();
    fs::remove_all(dir);
  }

  fs::path dir;
  std::unique_ptr<Backend> backend;
  std::thread thread;
  std::unique_ptr<httplib::Client> http;
  int listenPort = 0;
  std::string access, refresh;
  httplib::Headers auth;
};

// name labels the failure message, and status is the exact code expected. body is a std::string so
// cases can splice the key in.
struct BadBody {
  const char* name;
  const char* method;
  const char* path;
  std::string body;
  int status;
};

// Every case must be refused with a readable JSON error. Afterwards the store and the session are
// compared with their earlier state, so a refusal that still applied part of its change would
// show.
TEST_F(LoopbackBackend, BadBodiesAreRefusedAndChangeNothing) {
  std::optional<Account> before = backend->store().AccountByEmail("demo@veltrin.test");
  const std::string key = "pPF2AREBxN8j33bIemGK8naoTRpLYnjvjixLZsm73kI=";
  // The codes split by kind. 400 is for bytes that are not a single JSON value, 422 for JSON with
  // the wrong shape or type or an unknown member, and 413 for a body over the size limit (its name
  // alone is 70 KiB).
  const BadBody cases[] = {
      {"not JSON", "POST", "/api/v1/devices", R"({"name": "pc", "public_key": )", 400},
      {"trailing data", "POST", "/api/v1/devices", R"({"name":"pc","public_key":")" + key + R"("} {})", 400},
      {"not an object", "POST", "/api/v1/devices", R"(["pc"])", 422},
      {"unknown member", "POST", "/api/v1/devices", R"({"name":"pc","public_key":")" + key + R"(","admin":true})", 422},
      {"wrong type", "POST", "/api/v1/devices", R"({"name":7,"public_key":")" + key + R"("})", 422},
      {"oversized", "POST", "/api/v1/devices",
       R"({"name":")" + std::string(70 * 1024, 'a') + R"(","public_key":")" + key + R"("})", 413},
      {"language of the wrong type", "PATCH", "/api/v1/account", R"({"language":["sv"]})", 422},
      {"not a language", "PATCH", "/api/v1/account", R"({"language":"sv;drop"})", 422},
      {"deletion with an unknown member", "DELETE", "/api/v1/account",
       R"({"confirm":true,"password":"veltrin-demo","really":true})", 422},
      {"deletion confirmed by a string", "DELETE", "/api/v1/account", R"({"confirm":"yes","password":"veltrin-demo"})",
       422},
      {"logout with a wrong type", "POST", "/api/v1/auth/logout", R"({"remove_device":"yes"})", 422},
      {"refresh with a number", "POST", "/api/v1/auth/refresh", R"({"refresh_token":12})", 422},
      {"login with an unknown member", "POST", "/api/v1/auth/login",
       R"({"email":"demo@veltrin.test","password":"veltrin-demo","role":"admin"})", 422},
  };
  for (const BadBody& c : cases) {
    // Building the Request by hand lets one loop send POST, PATCH and DELETE with a body, each
    // carrying the bearer header.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = auth;
    req.body = c.body;
    req.set_header("Content-Type", "application/json");
    httplib::Result res = http->send(req);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    // Every refusal is a JSON error body the client can read.
    Result<base::Json> body = base::ParseJSON(res->body);
    ASSERT_TRUE(body.ok()) << c.name << ": " << res->body;
    EXPECT_TRUE(body->contains("detail")) << c.name;
  }

  // Nothing changed: no device, the account as it was, the session and its tokens alive.
  EXPECT_TRUE(backend->store().Devices(before->id).empty());
  std::optional<Account> after = backend->store().AccountByEmail("demo@veltrin.test");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->language, before->language);
  auto me = http->Get("/api/v1/me", auth);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  // This returns 200 only if neither the logout case nor the deletion cases revoked the session
  // from SetUp.
  auto rotated = http->Post("/api/v1/auth/refresh", R"({"refresh_token":")" + refresh + R"("})", "application/json");
  ASSERT_TRUE(rotated);
  EXPECT_EQ(rotated->status, 200) << rotated->body;
}

// A validation failure answers with detail as an array of entries, each with a non-empty msg. A
// 404 answers with detail as a plain string.
TEST_F(LoopbackBackend, ValidationProblemsUseTheListShape) {
  auto res = http->Post("/api/v1/auth/login", R"({"email":"demo@veltrin.test","password":5})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  base::Json body = base::Json::parse(res->body);
  ASSERT_TRUE(body["detail"].is_array());
  EXPECT_FALSE(body["detail"][0]["msg"].get<std::string>().empty());

  // A device id the caller does not own answers 404, the same as the unknown route below, rather
  // than revealing that the device exists.
  auto missing = http->Get("/api/v1/devices/1/config", auth);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404) << "another account's device";
  auto unknown = http->Get("/api/v1/nothing-here", auth);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(base::Json::parse(unknown->body)["detail"], "Not Found");
}

// Registrations racing each other stop exactly at the plan's limit, and a key sent twice at
// once still gives one device.
TEST_F(LoopbackBackend, ConcurrentRegistrationsStopAtTheLimit) {
  // Twelve threads against a limit of five leave room for the duplicate key and for several
  // refusals.
  constexpr int kThreads = 12;
  std::vector<int> status(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own client, so the requests run on separate connections and can truly
      // overlap.
      httplib::Client c("127.0.0.1", listenPort);
      // Threads 0 and 1 send the same key.
      std::string key = std::string(42, static_cast<char>('A' + (i < 2 ? 0 : i))) + "E=";
      auto res = c.Post("/api/v1/devices", auth, R"({"name":"pc","platform":"linux","public_key":")" + key + R"("})",
                        "application/json");
      // A failed request is stored as 0, which none of the counters below matches, so the sum
      // check catches it.
      status[static_cast<size_t>(i)] = res ? res->status : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  int made = 0, again = 0, refused = 0;
  for (int s : status) {
    // 201 means a new device, 200 means the duplicate key got the existing device back, and 403
    // means the limit refused it.
    made += s == 201;
    again += s == 200;
    refused += s == 403;
  }
  EXPECT_EQ(made, 5) << "demo@veltrin.test has room for five devices";
  EXPECT_EQ(made + again + refused, kThreads);
  std::optional<Account> a = backend->store().AccountByEmail("demo@veltrin.test");
  // The store must agree with the answers: exactly five devices, so the duplicate key added none.
  EXPECT_EQ(backend->store().Devices(a->id).size(), 5u);
}

}  // namespace
}  // namespace veltrin::devbackend
