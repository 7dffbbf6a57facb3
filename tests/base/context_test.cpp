#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace veltrin::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  Context valued = Context::WithValue(child, &cancelChild, 42);
  cancelChild();
  EXPECT_EQ(child.Err(), errors::ErrCanceled);
  EXPECT_EQ(valued.Err(), errors::ErrCanceled);
  EXPECT_FALSE(parent.Err());

  auto [child2, cancel2] = Context::WithCancel(parent);
  cancelParent();
  EXPECT_EQ(child2.Err(), errors::ErrCanceled);
}

TEST(Context, DeadlineIsTheEarlierOne) {
  auto [outer, c1] = Context::WithTimeout(Context::Background(), 50ms);
  auto [inner, c2] = Context::WithTimeout(outer, 10s);
  ASSERT_TRUE(inner.Deadline());
  EXPECT_EQ(*inner.Deadline(), *outer.Deadline());
  EXPECT_EQ(inner.WaitFor(5s), errors::ErrDeadlineExceeded);
  EXPECT_TRUE(errors::Is(inner.Err(), errors::ErrDeadlineExceeded));
}

// The timer ends a context whose deadline passes although nobody asks it, also when that deadline
// comes before every other one already waiting (the timer then sleeps towards a later one).
TEST(Context, TimerEndsTheEarliestDeadlineAddedLast) {
  auto endedByTimer = [](const Context& ctx) {
    auto done = std::make_shared<std::promise<void>>();
    Registration r = ctx.OnDone([done] { done->set_value(); });
    return std::make_pair(done->get_future(), std::move(r));
  };
  {
    // The timer thread is up and idle before the deadlines below arrive.
    auto [warm, cancelWarm] = Context::WithTimeout(Context::Background(), 1ms);
    auto [f, r] = endedByTimer(warm);
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  }
  auto [far, cancelFar] = Context::WithTimeout(Context::Background(), 60s);
  std::this_thread::sleep_for(10ms);  // the timer now sleeps towards far
  auto [near, cancelNear] = Context::WithTimeout(Context::Background(), 20ms);
  auto [f, r] = endedByTimer(near);
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(far.Done());
}

TEST(Context, DeadlineChildOfAnEndedParentIsDoneAtOnce) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  cancelParent();
  auto [child, cancelChild] = Context::WithTimeout(parent, 10ms);
  EXPECT_EQ(child.Err(), errors::ErrCanceled);
  std::this_thread::sleep_for(20ms);  // its deadline passes: it stays cancelled
  EXPECT_EQ(child.Err(), errors::ErrCanceled);
}

// Many threads make deadline contexts that end every way at once: cancelled early, ended by the
// timer, ended through a parent; each ends once, with the cause that came first.
TEST(Context, DeadlinesEndOnceUnderConcurrentUse) {
  std::atomic<int> ends = 0, made = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        auto [parent, cancelParent] = Context::WithCancel(Context::Background());
        auto [ctx, cancel] = Context::WithTimeout(parent, std::chrono::microseconds((i * 37 + t) % 400));
        Registration r = ctx.OnDone([&] { ++ends; });
        ++made;
        switch (i % 3) {
          case 0:
            cancel();
            break;
          case 1:
            cancelParent();
            break;
          default:
            EXPECT_EQ(ctx.WaitFor(10s), errors::ErrDeadlineExceeded);
        }
        EXPECT_TRUE(ctx.Done());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ends, made);
}

TEST(Context, WaitEndsWhenCancelledFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([&cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = Clock::now();
  EXPECT_EQ(ctx.WaitFor(30s), errors::ErrCanceled);
  EXPECT_LT(Clock::now() - start, 10s);
  t.join();
}

TEST(Context, WaitReturnsEmptyWhenTimeComesFirst) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitFor(5ms));
}

TEST(Context, OnDoneRunsOnceAndNotAfterRelease) {
  std::atomic<int> runs = 0;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Registration kept = ctx.OnDone([&] { ++runs; });
  {
    Registration dropped = ctx.OnDone([&] { runs += 100; });
  }
  cancel();
  EXPECT_EQ(runs, 1);
  Registration late = ctx.OnDone([&] { ++runs; });  // already done: runs at once
  EXPECT_EQ(runs, 2);
}

TEST(Context, ValuesComeFromTheNearestAncestor) {
  static const char keyA = 0, keyB = 0;
  Context a = Context::WithValue(Context::Background(), &keyA, std::string("outer"));
  Context b = Context::WithValue(a, &keyB, std::string("b"));
  Context c = Context::WithValue(b, &keyA, std::string("inner"));
  EXPECT_EQ(std::any_cast<std::string>(c.Value(&keyA)), "inner");
  EXPECT_EQ(std::any_cast<std::string>(c.Value(&keyB)), "b");
  EXPECT_FALSE(a.Value(&keyB).has_value());
}

}  // namespace
}  // namespace veltrin::base
