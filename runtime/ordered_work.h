#pragma once

// Jobs done on worker threads and taken back in the order they were handed on, so that
// the caller meets each result in its place, as if it had done the work itself. The caller
// owns the jobs; a job handed on stays untouched by it until it is taken back. Where the
// system gives no thread, each job is done at once on the caller's thread as it is handed
// on. The work must not throw: a job keeps its own failure, for the caller to find.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace runtime {

template <typename Job>
class OrderedWork {
 public:
  using Work = std::function<void(Job&)>;

  OrderedWork(std::size_t workers, Work work) : asked_(workers), work_(std::move(work)) {}
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;
  // Each worker ends after the job it is doing; jobs not yet begun are left undone.
  ~OrderedWork() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  // Starts the workers, once: how many the system gave, of those asked for.
  std::size_t Start() {
    if (!started_) {
      started_ = true;
      try {
        while (threads_.size() < asked_) {
          threads_.emplace_back(&OrderedWork::Worker, this);
        }
      } catch (const std::system_error&) {
        // The threads the system gave do the work; without any, the caller does.
      }
    }
    return threads_.size();
  }

  void Hand(Job& job) {
    if (Start() == 0) {
      work_(job);
      jobs_.push_back({&job, true});
      ++begun_;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({&job, false});
    }
    queued_.notify_one();
  }

  // The oldest job handed on, once it is done; null when none is out.
  [[nodiscard]] Job* Oldest() {
    std::unique_lock lock(mutex_);
    if (jobs_.empty()) {
      return nullptr;
    }
    done_.wait(lock, [&] { return jobs_.front().done; });
    return jobs_.front().job;
  }
  // The job that Oldest gave is the caller's again.
  void TakeOldest() {
    std::lock_guard lock(mutex_);
    jobs_.pop_front();
    ++taken_;
  }

 private:
  struct Handed {
    Job* job;
    bool done;
  };

  void Worker() {
    for (;;) {
      std::size_t sequence = 0;
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return closing_ || begun_ < taken_ + jobs_.size(); });
        if (closing_) {
          return;
        }
        sequence = begun_++;
        job = jobs_[sequence - taken_].job;
      }
      work_(*job);
      {
        // Not yet taken back, as it is not done: still at its place in jobs_.
        std::lock_guard lock(mutex_);
        jobs_[sequence - taken_].done = true;
      }
      done_.notify_all();
    }
  }

  std::size_t asked_;
  Work work_;
  bool started_ = false;  // the caller's alone, as is threads_
  std::vector<std::thread> threads_;
  // Shared with the workers, under the mutex: the jobs out, oldest first.
  std::mutex mutex_;
  std::condition_variable queued_;  // a job waits for a worker, or the workers may end
  std::condition_variable done_;
  std::deque<Handed> jobs_;
  std::size_t taken_ = 0;  // jobs taken back, counted from the first
  std::size_t begun_ = 0;  // jobs begun, counted so too
  bool closing_ = false;
};

}  // namespace runtime
