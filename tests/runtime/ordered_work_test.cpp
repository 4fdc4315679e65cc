// Work shared out to threads and taken back in order.

#include "runtime/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Job {
  int number = 0;
  int result = 0;
};

// The later a job, the sooner it is done: the workers finish them out of order.
void Square(Job& job) {
  std::this_thread::sleep_for(std::chrono::microseconds(200 * (job.number % 4 == 0 ? 4 : 0)));
  job.result = job.number * job.number;
}

TEST(OrderedWork, TakesEachJobBackInItsPlaceWhateverTheWorkers) {
  for (const std::size_t workers : {0U, 1U, 3U, 6U}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    runtime::OrderedWork<Job> work(workers, Square);
    std::vector<Job> jobs(4);  // a ring, as a caller holds a few jobs and reuses them
    int handed = 0;
    int taken = 0;
    while (taken < 100) {
      while (handed < 100 && handed - taken < static_cast<int>(jobs.size())) {
        Job& job = jobs[static_cast<std::size_t>(handed) % jobs.size()];
        job = Job{handed++, -1};
        work.Hand(job);
      }
      Job* oldest = work.Oldest();
      ASSERT_NE(oldest, nullptr);
      EXPECT_EQ(oldest->number, taken);
      EXPECT_EQ(oldest->result, taken * taken);
      work.TakeOldest();
      ++taken;
    }
    EXPECT_EQ(work.Oldest(), nullptr) << "none is out";
  }
}

TEST(OrderedWork, WithNoWorkersDoesEachJobOnTheCallersThreadAsItIsHanded) {
  runtime::OrderedWork<Job> work(0, Square);
  EXPECT_EQ(work.Start(), 0U);
  Job job{7, -1};
  work.Hand(job);
  EXPECT_EQ(job.result, 49) << "done before Hand returns";
}

TEST(OrderedWork, EndsWithJobsStillOut) {
  std::atomic<int> done = 0;
  std::vector<Job> jobs(50);
  {
    runtime::OrderedWork<Job> work(3, [&](Job& job) {
      Square(job);
      ++done;
    });
    for (Job& job : jobs) {
      work.Hand(job);
    }
  }  // the workers end after the job each is doing, and are joined
  EXPECT_LE(done.load(), 50);
}

}  // namespace
