// Jobs done ahead for one consumer: each job runs at most once, its result comes in index order,
// a failed job is left to the consumer, and the consumer works rather than wait.
#include "xlsx/ordered_work.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace everysheet::xlsx {
namespace {

struct Pool {
  int workers;
  uint64_t budget;  // each job costs 1, some never start
};

class OrderedWorkTest : public testing::TestWithParam<Pool> {};

TEST_P(OrderedWorkTest, EveryJobOnceInOrderFailuresLeftToTheConsumer) {
  constexpr size_t kJobs = 60;
  std::vector<uint64_t> costs(kJobs, 1);
  for (size_t i = 5; i < kJobs; i += 11) costs[i] = OrderedWork<size_t>::kNever;
  std::array<std::atomic<int>, kJobs> runs{};
  const auto fails = [](size_t i) { return i % 7 == 3; };
  {
    OrderedWork<size_t> work(costs, GetParam().budget, GetParam().workers, [&](size_t i) {
      runs[i].fetch_add(1);
      if (fails(i)) throw std::runtime_error("damaged");
      return i * i;
    });
    for (size_t i = 0; i < kJobs; ++i) {
      const size_t* result = work.Take(i);
      if (result != nullptr) {
        EXPECT_EQ(*result, i * i);
      } else {
        // Not started, never to be started, or failed: the consumer's own to do.
        EXPECT_TRUE(runs[i].load() == 0 || fails(i)) << i;
      }
      if (costs[i] == OrderedWork<size_t>::kNever || fails(i)) {
        EXPECT_EQ(result, nullptr) << i;
      }
      work.Release(i);
    }
  }
  for (size_t i = 0; i < kJobs; ++i) {
    EXPECT_LE(runs[i].load(), 1) << i;
    if (costs[i] == OrderedWork<size_t>::kNever) {
      EXPECT_EQ(runs[i].load(), 0) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, OrderedWorkTest,
                         testing::Values(Pool{1, 1000}, Pool{1, 1}, Pool{3, 2}, Pool{8, 1000}));

TEST(OrderedWorkHelp, TheConsumerRunsTheNextJobWhileAWorkerHoldsTheOneItWaitsFor) {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_started = false;
  bool second_done = false;
  std::thread::id second_thread;
  OrderedWork<bool> work({1, 1}, 10, 1, [&](size_t i) {
    std::unique_lock lock(mutex);
    if (i == 1) {
      second_done = true;
      second_thread = std::this_thread::get_id();
      changed.notify_all();
      return true;
    }
    first_started = true;
    changed.notify_all();
    // The first job ends once the second is done, which only the consumer is free to do. The
    // wait's limit only keeps a broken pool from hanging the test.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return second_done; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return first_started; });
  }
  const bool* first = work.Take(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(*first);
  EXPECT_EQ(second_thread, std::this_thread::get_id());
  EXPECT_NE(work.Take(1), nullptr);
}

}  // namespace
}  // namespace everysheet::xlsx
