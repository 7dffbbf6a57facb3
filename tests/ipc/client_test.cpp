// The client against a real socket server in this process.
#include "ipc/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/linux/unix_socket.h"

namespace veltrin::ipc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::linux::UnixConn;
using platform::linux::UnixListener;

// Serves every connection with handler on its own thread until destroyed.
class TestServer {
public:
  using Handler = std::function<void(UnixConn&)>;
  // Listens with mode 0600, taking the listener without checking for failure. The single thread
  // accepts and handles connections one after another, so a slow handler delays the next accept.
  TestServer(const std::string& path, Handler h) : handler_(std::move(h)) {
    listener_ = *UnixListener::Listen(path, 0600);
    thread_ = std::thread([this] {
      for (;;) {
        auto c = listener_->AcceptUnix();
        // Accept fails once the destructor closes the listener, which ends the thread.
        if (!c) return;
        handler_(**c);
      }
    });
  }
  // The listener must be closed before join, or the thread would stay blocked in accept forever. A
  // handler that never returns would also block the join.
  ~TestServer() {
    listener_->Close();
    thread_.join();
  }

private:
  Handler handler_;
  std::unique_ptr<UnixListener> listener_;
  std::thread thread_;
};

// Replies only after a whole request frame has arrived, so the client sees its request consumed.
// WriteFrame is called through the connection's base::Writer view.
void answer(UnixConn& c, const std::string& json) {
  if (!ReadFrame(c)) return;
  base::Writer& w = c;
  (void)WriteFrame(w, base::OrderedJson::parse(json));
}

// Records the deadline the client sets, around a real connection.
class RecordingConn : public Conn {
public:
  // seen must outlive the connection; each SetDeadline overwrites it, so it holds the last
  // deadline set.
  RecordingConn(std::unique_ptr<Conn> inner, base::Clock::time_point* seen) : inner_(std::move(inner)), seen_(seen) {}
  Result<size_t> Read(std::span<std::uint8_t> b) override { return inner_->Read(b); }
  Error Write(std::span<const std::uint8_t> d) override { return inner_->Write(d); }
  Error SetDeadline(base::Clock::time_point t) override {
    *seen_ = t;
    return inner_->SetDeadline(t);
  }
  void Close() override { inner_->Close(); }

private:
  std::unique_ptr<Conn> inner_;
  base::Clock::time_point* seen_;
};

class ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The pid and test name keep the socket path apart between tests and between parallel runs.
    dir = fs::temp_directory_path() / ("veltrin-ipc-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    path = (dir / "service.sock").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // A zero timeout leaves the per-call defaults in place; PerCallLimits shows Status then gets
  // 15s.
  Client client(base::Clock::duration timeout = {}) {
    return Client(platform::linux::DialPipe(path, ::getuid()), timeout);
  }

  fs::path dir;
  std::string path;
  base::Context bg = base::Context::Background();
};

// With no socket file, every call maps the failure to ErrServiceNotRunning, including Hello, which
// reports it in its Reply.
TEST_F(ClientTest, ServiceNotRunningFailsAtOnce) {
  Client c = client();
  auto start = base::Clock::now();
  EXPECT_EQ(c.Status(bg).error(), ErrServiceNotRunning);
  EXPECT_EQ(c.Connect(bg, {}).error(), ErrServiceNotRunning);
  EXPECT_EQ(c.Hello(bg).err.Text(), "Veltrin service is not running");
  // A socket file that nobody listens on is the same: the service is not running.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  // Binding creates the socket file without listen, so a connect is refused rather than finding no
  // file.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(c.Diagnostics(bg).error(), ErrServiceNotRunning);
  ::close(fd);
  // Both failures must come back without waiting or retrying.
  EXPECT_LT(base::Clock::now() - start, 2s);
}

TEST_F(ClientTest, AnswersAndRefusals) {
  struct Case {
    // Empty message gives "service: unauthorized: " with a trailing separator. Closing without a
    // reply and an unknown field both fail without a ServiceError; the unknown field shows that
    // decoding rejects extra fields.
    const char* response;  // what the server answers; "" closes without answering
    const char* error;     // expected error text; "" for success
    const char* code;      // ServiceError code, or nullptr
  } cases[] = {
      {R"({"ok":true,"status":{"state":"connected","rx_bytes":1,"tx_bytes":2}})", "", nullptr},
      {R"({"ok":false,"error":"endpoint_not_allowed","message":"se1.vpn.veltrin.net"})",
       "service: endpoint_not_allowed: se1.vpn.veltrin.net", "endpoint_not_allowed"},
      {R"({"ok":false,"error":"unauthorized"})", "service: unauthorized: ", "unauthorized"},
      {"", "ipc: service closed the connection", nullptr},
      {R"({"ok":true,"x":1})", "ipc decode: json: unknown field \"x\"", nullptr},
  };
  for (const Case& c : cases) {
    std::string resp = c.response;
    // The server lives for one iteration; its destructor closes the listener and joins its thread
    // before the next case listens on the same path.
    TestServer server(path, [&](UnixConn& conn) {
      if (resp.empty()) {
        (void)ReadFrame(conn);  // read the request, then close without a word
        return;
      }
      answer(conn, resp);
    });
    Result<std::optional<Status>> got = client().Connect(bg, TunnelConfig{});
    // An empty error string marks the success case.
    if (*c.error == 0) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->TxBytes, 2u);
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), c.error);
    auto se = errors::As<ServiceError>(got.error());
    EXPECT_EQ(se != nullptr, c.code != nullptr);
    if (se) {
      EXPECT_EQ(se->Code, c.code);
    }
  }
}

TEST_F(ClientTest, RefusalBeforeTheRequestIsReadStillReachesTheCaller) {
  // The service answers "unauthorized" and closes before the request is written.
  std::promise<void> closed;
  // The handler runs once per connection, and a promise can be set only once; this guards against
  // a second connection.
  std::atomic<bool> once = false;
  std::future<void> serverClosed = closed.get_future();
  TestServer server(path, [&](UnixConn& c) {
    base::Writer& w = c;
    (void)WriteFrame(w, base::OrderedJson::parse(R"({"ok":false,"error":"unauthorized"})"));
    c.Close();
    if (!once.exchange(true)) closed.set_value();
  });
  // The caller gets its connection only once the service has closed its end.
  auto slowDial = [&](const base::Context& ctx) -> Result<std::unique_ptr<Conn>> {
    auto c = platform::linux::DialUnix(ctx, path, ::getuid());
    if (c) {
      EXPECT_EQ(serverClosed.wait_for(10s), std::future_status::ready) << "the service never closed";
    }
    return c;
  };
  Result<std::optional<Status>> st = Client(slowDial).Status(bg);
  ASSERT_FALSE(st.ok());
  auto se = errors::As<ServiceError>(st.error());
  ASSERT_TRUE(se) << st.error().Text();
  EXPECT_EQ(se->Code, "unauthorized");
}

// Hello hands back the decoded response alongside the error, so the raw code stays readable in
// response.Error.
TEST_F(ClientTest, HelloKeepsTheResponseBesideARefusal) {
  TestServer server(path, [](UnixConn& c) { answer(c, R"({"ok":false,"error":"unauthorized"})"); });
  Reply r = client().Hello(bg);
  ASSERT_TRUE(errors::As<ServiceError>(r.err));
  EXPECT_EQ(r.response.Error, "unauthorized");
}

// Connect gets 90s, Disconnect 60s, and SetPrefs and Diagnostics 15s, whatever the client timeout.
// Status and Hello use the client timeout, and a zero timeout gives Status 15s. Each deadline must
// fall within 2s past its limit, measured from just before the call.
TEST_F(ClientTest, PerCallLimits) {
  TestServer server(path, [](UnixConn& c) { answer(c, R"({"ok":true})"); });
  base::Clock::time_point seen;
  auto dial = [&](const base::Context& ctx) -> Result<std::unique_ptr<Conn>> {
    auto c = platform::linux::DialUnix(ctx, path, ::getuid());
    if (!c) return c.error();
    return std::unique_ptr<Conn>(new RecordingConn(std::move(*c), &seen));
  };
  struct Case {
    base::Clock::duration timeout;
    std::function<void(Client&)> call;
    std::chrono::seconds limit;
  } cases[] = {
      {5s, [&](Client& c) { (void)c.Connect(bg, {}); }, 90s},  {5s, [&](Client& c) { (void)c.Disconnect(bg); }, 60s},
      {5s, [&](Client& c) { (void)c.SetPrefs(bg, {}); }, 15s}, {5s, [&](Client& c) { (void)c.Diagnostics(bg); }, 15s},
      {5s, [&](Client& c) { (void)c.Status(bg); }, 5s},        {5s, [&](Client& c) { (void)c.Hello(bg); }, 5s},
      {0s, [&](Client& c) { (void)c.Status(bg); }, 15s},
  };
  for (const Case& c : cases) {
    Client cl(dial, c.timeout);
    auto before = base::Clock::now();
    c.call(cl);
    EXPECT_GE(seen - before, c.limit);
    EXPECT_LT(seen - before, c.limit + 2s);
  }
}

// A context already cancelled stops the dial with ErrCanceled. A 50ms context does not cut short a
// reply that takes 300ms, so only the dial is bounded by the caller and the exchange runs under
// the per-call limit.
TEST_F(ClientTest, CallerContextBoundsOnlyTheDial) {
  TestServer server(path, [](UnixConn& c) {
    if (!ReadFrame(c)) return;
    std::this_thread::sleep_for(300ms);
    base::Writer& w = c;
    (void)WriteFrame(
        w, base::OrderedJson::parse(R"({"ok":true,"status":{"state":"disconnected","rx_bytes":0,"tx_bytes":0}})"));
  });
  auto [cancelled, cancel] = base::Context::WithCancel(bg);
  cancel();
  EXPECT_EQ(client().Status(cancelled).error(), errors::ErrCanceled);

  auto [short_, c2] = base::Context::WithTimeout(bg, 50ms);
  Result<std::optional<Status>> st = client().Status(short_);
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_EQ((*st)->State, "disconnected");
}

TEST_F(ClientTest, LimitWhileReadingIsAReadError) {
  TestServer server(path, [](UnixConn& c) {
    (void)ReadFrame(c);
    std::this_thread::sleep_for(500ms);
  });
  // The 100ms client limit expires while the server sleeps without answering.
  Result<std::optional<Status>> st = client(100ms).Status(bg);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(errors::Is(st.error(), errors::ErrDeadlineExceeded)) << st.error().Text();
  // rfind from position 0 checks that the text starts with the read prefix.
  EXPECT_EQ(st.error().Text().rfind("ipc read: ", 0), 0u) << st.error().Text();
}

TEST_F(ClientTest, ServerOfAnotherUserGetsNothing) {
  std::atomic<bool> gotBytes = false;
  {
    TestServer server(path, [&](UnixConn& c) {
      (void)c.SetDeadline(base::Clock::now() + 2s);
      std::uint8_t b;
      gotBytes = c.Read({&b, 1}).ok();
    });
    // Expecting a uid other than the server's makes the client refuse the peer before writing the
    // request.
    Client c(platform::linux::DialPipe(path, ::getuid() + 1));
    Result<std::optional<Status>> st = c.Connect(bg, TunnelConfig{"secret-key"});
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().Text().find("served by uid"), std::string::npos) << st.error().Text();
  }
  // The inner scope destroys the server, joining its thread, so the handler's read has finished
  // before gotBytes is checked; false means the key was never sent.
  EXPECT_FALSE(gotBytes);
}

// Bytes that arrive together are handed out in order however the reads are cut: small reads
// (a frame header) through the connection's own buffer, large ones straight from the socket, and
// nothing is lost between the two or behind a frame; a deadline that has passed fails a read even
// when bytes are waiting.
TEST(UnixConnTest, ReadsInOrderAcrossSmallAndLargeReads) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  UnixConn a(sv[0]), b(sv[1]);
  // A repeating alphabet makes any lost or reordered bytes show in the comparison.
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // The writer runs on its own thread because 100000 bytes may not fit the socket buffer, so its
  // write can block until the reader drains it.
  std::thread writer([&] {
    base::Writer& w = b;
    (void)WriteFrame(w, base::OrderedJson{{"n", 1}});
    (void)WriteFrame(w, base::OrderedJson{{"n", 2}});
    (void)b.Write({reinterpret_cast<const std::uint8_t*>(big.data()), big.size()});
    b.Close();
  });
  Result<std::string> one = ReadFrame(a), two = ReadFrame(a);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(*one, R"({"n":1})");
  EXPECT_EQ(*two, R"({"n":2})");
  std::string got;
  std::vector<std::uint8_t> buf;
  // Reads may return fewer bytes than asked, so these sizes only vary the cut; the loop below
  // collects the rest.
  for (size_t step : {3u, 5000u, 1u, 70000u, 4095u, 100000u}) {
    buf.resize(step);
    Result<size_t> n = a.Read(buf);
    if (!n) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  while (got.size() < big.size()) {
    buf.resize(8192);
    Result<size_t> n = a.Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_EQ(got, big);
  buf.resize(1);
  // After the writer closes and every byte is read, the next read reports ErrEOF.
  EXPECT_TRUE(errors::Is(a.Read(buf).error(), errors::ErrEOF));
  writer.join();

  int sv2[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv2), 0);
  UnixConn c(sv2[0]), d(sv2[1]);
  ASSERT_FALSE(d.Write({reinterpret_cast<const std::uint8_t*>("xyz"), 3}));
  (void)c.SetDeadline(base::Clock::now() - 1ms);
  Result<size_t> late = c.Read(buf);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(errors::Is(late.error(), errors::ErrDeadlineExceeded)) << late.error().Text();
  // Nor does a closed connection hand out what it had read ahead.
  (void)c.SetDeadline({});
  // With the deadline cleared, the same bytes can be read again.
  ASSERT_TRUE(c.Read(buf).ok());
  c.Close();
  // Only 1 of the 3 bytes was read, yet after Close the read fails instead of handing out the
  // rest.
  EXPECT_FALSE(c.Read(buf).ok());
}

}  // namespace
}  // namespace veltrin::ipc
