/*
 * Exercises the Linux resolver with an injected lookup function that can be held open, so hung
 * lookups, cancellation, the in-flight cap and input refusal are tested without the network.
 * Gate's function blocks each call until Open and counts the calls. The resolver runs that
 * function on its worker threads, and each test checks that the caller returns on its own context
 * while the worker stays blocked.
 */
#include "platform/linux/system_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace veltrin::platform::linux {
namespace {

using namespace std::chrono_literals;
using policy::Addr;

// A lookup that hangs until released, counting its calls. The lookup holds the gate alive: the
// resolver's worker threads may outlive the test that made them.
class Gate : public std::enable_shared_from_this<Gate> {
public:
  SystemResolver::LookupFunc Func() {
    return [self = shared_from_this()](const std::string&) -> Result<std::vector<Addr>> {
      // The call is counted before waiting, so calls tracks lookups that reached a worker, whether
      // they hang or not.
      ++self->calls;
      std::unique_lock<std::mutex> lock(self->mu_);
      self->cv_.wait(lock, [&] { return self->open_; });
      return std::vector<Addr>{Addr::From4(198, 51, 100, 1)};
    };
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  ~Gate() { Open(); }
  std::atomic<int> calls{0};

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(SystemResolver, AHungLookupEndsWithTheCallersContext) {
  auto gate = std::make_shared<Gate>();
  // With four slots, the two hung lookups below leave room for the last one.
  SystemResolver r(4, gate->Func());
  {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 50ms);
    Result<std::vector<Addr>> a = r.LookupNetIP(ctx, "ip4", "hung.example");
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(errors::Is(a.error(), errors::ErrDeadlineExceeded)) << a.error().Text();
    // The error names the host and wraps the context error, so errors::Is matches it.
    EXPECT_EQ(a.error().Text(), "lookup hung.example: context deadline exceeded");
  }
  {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(20ms);
      cancel();
    });
    Result<std::vector<Addr>> a = r.LookupNetIP(ctx, "ip4", "hung.example");
    canceller.join();
    EXPECT_TRUE(errors::Is(a.error(), errors::ErrCanceled)) << a.error().Text();
  }
  // This releases both hung workers, and the next lookup returns the gate's fixed address.
  gate->Open();
  Result<std::vector<Addr>> a = r.LookupNetIP(base::Context::Background(), "ip4", "open.example");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ((*a)[0].String(), "198.51.100.1");
}

TEST(SystemResolver, CapsLookupsInFlight) {
  auto gate = std::make_shared<Gate>();
  SystemResolver r(1, gate->Func());
  auto [first, cancelFirst] = base::Context::WithTimeout(base::Context::Background(), 20ms);
  EXPECT_FALSE(r.LookupNetIP(first, "ip4", "a.example").ok());
  // The hung worker still holds the only slot: the next caller waits for it, never starting a
  // second worker, and gives up with its own context.
  auto [second, cancelSecond] = base::Context::WithTimeout(base::Context::Background(), 20ms);
  Result<std::vector<Addr>> a = r.LookupNetIP(second, "ip4", "b.example");
  EXPECT_TRUE(errors::Is(a.error(), errors::ErrDeadlineExceeded));
  // A count of one shows that the second caller never reached a worker.
  EXPECT_EQ(gate->calls.load(), 1);
  gate->Open();
  // Once the gate opens, the first worker finishes and frees the slot, so this lookup runs and
  // makes the second call.
  EXPECT_TRUE(r.LookupNetIP(base::Context::Background(), "ip4", "c.example").ok());
  EXPECT_EQ(gate->calls.load(), 2);
}

TEST(SystemResolver, RefusesWhatItCannotLookUp) {
  SystemResolver r;
  base::Context bg = base::Context::Background();
  EXPECT_EQ(r.LookupNetIP(bg, "ip6", "a.example").error().Text(), "lookup a.example: unsupported network ip6");
  EXPECT_EQ(r.LookupNetIP(bg, "ip4", "").error().Text(), "lookup: invalid host name");
  // The length covers the embedded NUL, so the resolver sees the whole name and is expected to
  // refuse it.
  EXPECT_EQ(r.LookupNetIP(bg, "ip4", std::string_view("127.0.0.1\0.evil.example", 24)).error().Text(),
            "lookup: invalid host name");
  auto [done, cancel] = base::Context::WithCancel(bg);
  cancel();
  // A context canceled before the call fails even a numeric host.
  EXPECT_TRUE(errors::Is(r.LookupNetIP(done, "ip4", "127.0.0.1").error(), errors::ErrCanceled));
}

TEST(SystemResolver, NumericHostsNeedNoNetwork) {
  SystemResolver r;
  Result<std::vector<Addr>> a = r.LookupNetIP(base::Context::Background(), "ip4", "192.0.2.44");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0].String(), "192.0.2.44");
}

}  // namespace
}  // namespace veltrin::platform::linux
