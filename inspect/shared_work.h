#pragma once

// The rows of a listing or an export made on the workers a chunk at a time.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/ordered_work.h"

namespace inspect {

// Jobs filled on the caller's thread, done on the workers and taken back in the order they
// were filled. At most two more jobs than workers are out at once, so that memory stays at
// a few chunks; with no worker there is one job, done as it is handed on.
template <typename Job>
class SharedWork {
 public:
  SharedWork(unsigned workers, std::function<void(Job&)> work, std::function<void(Job&)> take)
      : work_(workers, std::move(work)), take_(std::move(take)) {
    const std::size_t started = work_.Start();
    jobs_.resize(started == 0 ? 1 : started + 2);
  }

  // A job to fill: the oldest is taken back first when every one is out.
  Job& Free() {
    if (out_ == jobs_.size()) {
      TakeOldest();
    }
    return jobs_[next_];
  }
  // Hands on the job Free gave.
  void Hand() {
    work_.Hand(jobs_[next_]);
    next_ = (next_ + 1) % jobs_.size();
    ++out_;
  }
  void TakeAll() {
    while (out_ > 0) {
      TakeOldest();
    }
  }

 private:
  void TakeOldest() {
    take_(*work_.Oldest());
    work_.TakeOldest();
    --out_;
  }

  // Before the work: the workers end, in its destruction, before the jobs go.
  std::vector<Job> jobs_;
  runtime::OrderedWork<Job> work_;
  std::function<void(Job&)> take_;
  std::size_t next_ = 0;  // the next job to fill
  std::size_t out_ = 0;   // jobs handed on and not yet taken back
};

}  // namespace inspect
