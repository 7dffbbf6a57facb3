// The caller gate as the service runs it: ServeConn over a real socket pair, with Authorize
// deciding. A refused caller gets "unauthorized" and nothing it asked for happens.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/errors.h"
#include "ipc/protocol.h"
#include "service/manager_fixture.h"

namespace veltrin::service::testing {
namespace {

// One end of a socketpair as a connection.
class PairConn : public ipc::Conn {
public:
  explicit PairConn(int fd) : fd_(fd) {}
  ~PairConn() override { Close(); }
  Result<size_t> Read(std::span<std::uint8_t> buf) override {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return errors::New("read timed out");
    if (n < 0) return errors::New("read failed");
    if (n == 0) return errors::ErrEOF;
    return static_cast<size_t>(n);
  }
  Error Write(std::span<const std::uint8_t> data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return errors::New("write failed");
      done += static_cast<size_t>(n);
    }
    return {};
  }
  Error SetDeadline(base::Clock::time_point) override { return {}; }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

class ServeConnTest : public ManagerTest {
protected:
  // Sends one request through ServeConn and returns the answer; the server end must be closed
  // after it (the next read ends the stream, or fails when a refused request was left unread).
  ipc::Response serve(const ipc::Request& req) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    timeval limit{5, 0};  // a connection left open shows as a timeout, not a hang
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    PairConn server(fds[0]), caller(fds[1]);
    std::thread t([&] { m.ServeConn(base::Context::Background(), server); });
    // A refused caller may find the connection answered and closed before its request is out;
    // what counts is the answer it reads.
    (void)ipc::WriteFrame(caller, req);
    Result<std::string> payload = ipc::ReadFrame(caller);
    t.join();
    ipc::Response r;
    EXPECT_TRUE(payload.ok()) << payload.error().Text();
    if (payload) {
      EXPECT_FALSE(ipc::DecodeStrict(*payload, r)) << *payload;
    }
    Result<std::string> more = ipc::ReadFrame(caller);
    EXPECT_FALSE(more.ok()) << "a second answer";
    if (!more.ok()) {
      EXPECT_NE(more.error().Text(), "read timed out") << "the connection stayed open";
    }
    return r;
  }
};

TEST_F(ServeConnTest, TheGateDecidesBeforeTheRequestIsRead) {
  ipc::Request connectReq{1, "connect", validConfig(), std::nullopt};
  ipc::Request statusReq{1, "status", std::nullopt, std::nullopt};
  ipc::Request prefsReq{1, "set_prefs", std::nullopt, ipc::Prefs{true, true}};
  struct Case {
    const char* name;
    bool admitted;
    ipc::Request req;
    bool ok;
    const char* error;
    size_t starts;  // tunnel starts after the request
  } cases[] = {
      {"refused connect", false, connectReq, false, "unauthorized", 0},
      {"refused set_prefs", false, prefsReq, false, "unauthorized", 0},
      {"refused status", false, statusReq, false, "unauthorized", 0},
      {"admitted status", true, statusReq, true, "", 0},
      {"admitted connect", true, connectReq, true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    m.Authorize = [&](ipc::Conn&) -> Error {
      ++calls;
      return c.admitted ? Error{} : errors::New("caller not admitted");
    };
    size_t startsBefore = tun.reasons.size();
    int savesBefore = store.saves;
    ipc::Response r = serve(c.req);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(tun.reasons.size() - startsBefore, c.starts);
    if (!c.admitted) {
      EXPECT_FALSE(r.Status) << "a refused caller learns nothing of the state";
      EXPECT_EQ(store.saves, savesBefore) << "a refused request changed the stored state";
    }
  }
  // Refused preferences left the switch off: no filters were asked for.
  EXPECT_TRUE(killCalls.empty());
}

TEST_F(ServeConnTest, WithoutAGateEveryCallerIsServed) {
  ipc::Response r = serve(ipc::Request{1, "status", std::nullopt, std::nullopt});
  EXPECT_TRUE(r.OK);
  ASSERT_TRUE(r.Status);
  EXPECT_EQ(r.Status->State, "disconnected");
}

}  // namespace
}  // namespace veltrin::service::testing
