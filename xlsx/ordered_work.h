// Jobs done ahead on worker threads for one consumer that takes their results in index order:
// the save's entries, the worksheets a run is about to read. Jobs start in index order, each
// once the memory the results held so far leave room for it within a budget shared by all
// workers, so memory stays bounded whatever the number of threads.
//
// A job that a worker has not started when the consumer comes to it is left to the consumer,
// and so is one that threw: the consumer then does the work itself, on its own thread, exactly
// as a run with one thread does, and meets the same failure at the same place. A consumer that
// would wait for a worker runs jobs further on meanwhile, as a worker would: with one worker,
// two threads share the work instead of one doing it while the other waits.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace everysheet::xlsx {

template <typename Result>
class OrderedWork {
 public:
  // Never started: more than any budget.
  static constexpr uint64_t kNever = UINT64_MAX;

  // |costs[i]|: the memory job |i| holds from its start until the consumer releases it; jobs
  // costing more than |budget| are never started. Up to |workers| threads run |job|: no more
  // than there are jobs to start, nor than the budget lets run at once.
  OrderedWork(std::vector<uint64_t> costs, uint64_t budget, int workers,
              std::function<Result(size_t)> job)
      : costs_(std::move(costs)),
        budget_(budget),
        job_(std::move(job)),
        states_(costs_.size(), State::kPending),
        results_(costs_.size()) {
    uint64_t startable = 0;
    uint64_t cheapest = kNever;
    for (const uint64_t cost : costs_) {
      if (cost > budget_) continue;
      ++startable;
      cheapest = std::min(cheapest, cost);
    }
    if (cheapest > 0 && cheapest != kNever) startable = std::min(startable, budget_ / cheapest);
    const auto count = static_cast<int>(std::min<uint64_t>(startable, std::max(workers, 0)));
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  }
  // Stops the workers: jobs not started stay undone; waits for the ones running.
  ~OrderedWork() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    threads_.clear();  // joins
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // The result of job |i|, once a worker has it, or nullptr when no worker has done it or will:
  // the consumer does that job itself. While a worker is on it, the consumer does the next
  // jobs none has started, as far as the budget has room, rather than wait idle. The result
  // stays until Release(i).
  Result* Take(size_t i) {
    std::unique_lock lock(mutex_);
    if (states_[i] == State::kPending) {
      states_[i] = State::kLeft;
      work_.notify_all();
    }
    while (states_[i] == State::kRunning) {
      if (const std::optional<size_t> next = StartNext()) {
        Run(*next, lock);
        continue;
      }
      done_.wait(lock, [&] { return states_[i] != State::kRunning || NextCanStart(); });
    }
    return states_[i] == State::kDone ? &*results_[i] : nullptr;
  }

  // Job |i|'s result is no longer needed: its memory goes back to the budget (a job running
  // drops its result when it ends; one not started is not started).
  void Release(size_t i) {
    std::optional<Result> dropped;
    {
      const std::lock_guard lock(mutex_);
      switch (states_[i]) {
        case State::kPending:
          states_[i] = State::kLeft;
          break;
        case State::kRunning:
          released_while_running_.push_back(i);
          break;
        case State::kDone:
          dropped = std::move(results_[i]);
          results_[i].reset();
          held_ -= costs_[i];
          states_[i] = State::kLeft;
          break;
        case State::kLeft:
          break;
      }
    }
    work_.notify_one();  // a worker that starts a job wakes the next while room is left
  }

 private:
  enum class State { kPending, kRunning, kDone, kLeft };

  // Moves past the jobs no one will start: taken by the consumer, or costing more than the
  // budget. With the lock held.
  void SkipUnstartable() {
    while (next_ < costs_.size() &&
           (states_[next_] != State::kPending || costs_[next_] > budget_)) {
      if (states_[next_] == State::kPending) states_[next_] = State::kLeft;
      ++next_;
    }
  }
  bool NextCanStart() {
    SkipUnstartable();
    return next_ < costs_.size() && held_ + costs_[next_] <= budget_;
  }
  // The next job, marked running with its memory counted, when the budget has room for it.
  std::optional<size_t> StartNext() {
    if (stop_ || !NextCanStart()) return std::nullopt;
    const size_t i = next_++;
    states_[i] = State::kRunning;
    held_ += costs_[i];
    return i;
  }
  // Runs job |i|, started by StartNext, without the lock, and keeps its result.
  void Run(size_t i, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::optional<Result> result;
    try {
      result.emplace(job_(i));
    } catch (...) {
      // Left to the consumer, who meets the failure itself.
    }
    lock.lock();
    const auto released =
        std::find(released_while_running_.begin(), released_while_running_.end(), i);
    if (result && released == released_while_running_.end()) {
      results_[i] = std::move(result);
      states_[i] = State::kDone;
      done_.notify_all();
      return;
    }
    if (released != released_while_running_.end()) released_while_running_.erase(released);
    held_ -= costs_[i];
    states_[i] = State::kLeft;
    lock.unlock();
    result.reset();
    lock.lock();
    done_.notify_all();  // its memory is free again
    work_.notify_one();
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || next_ >= costs_.size() || NextCanStart(); });
      if (stop_ || next_ >= costs_.size()) return;
      if (const std::optional<size_t> i = StartNext()) {
        if (NextCanStart()) work_.notify_one();
        Run(*i, lock);
      }
    }
  }

  const std::vector<uint64_t> costs_;
  const uint64_t budget_;
  const std::function<Result(size_t)> job_;
  std::mutex mutex_;
  std::condition_variable work_;  // the workers wait on it: for room, for the next job
  std::condition_variable done_;  // the consumer waits on it: for the job it takes, for room
  std::vector<State> states_;
  std::vector<std::optional<Result>> results_;
  std::vector<size_t> released_while_running_;
  size_t next_ = 0;
  uint64_t held_ = 0;
  bool stop_ = false;
  std::vector<std::jthread> threads_;  // last: joined first
};

}  // namespace everysheet::xlsx
