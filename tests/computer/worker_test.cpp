// The computer control worker: order, a worker that never ran, a job that throws.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/desk_platform.h"
#include "platform/desk_worker.h"

namespace velto::platform {
namespace {

TEST(DeskWorker, CallersGetTheirOwnAnswersInSendingOrder) {
  DeskWorker worker;
  std::atomic<int> running{0};
  std::vector<int> order;
  std::mutex order_mutex;
  // The first job holds the worker until the second caller has sent its job,
  // so the second one waits in the queue however busy the machine is.
  std::promise<void> first_started;
  std::promise<void> release_first;
  auto released = release_first.get_future().share();
  auto job = [&](int id) {
    return worker.run<int>([&, id]() -> core::Result<int> {
      EXPECT_EQ(running.fetch_add(1), 0);  // never two at once
      if (id == 1) {
        first_started.set_value();
        released.wait();
      }
      {
        std::lock_guard lock(order_mutex);
        order.push_back(id);
      }
      running.fetch_sub(1);
      return id * 10;
    });
  };
  core::Result<int> first;
  core::Result<int> second;
  std::thread a([&] { first = job(1); });
  first_started.get_future().wait();
  std::thread b([&] { second = job(2); });
  // A moment for the second call to reach the queue; the order holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release_first.set_value();
  a.join();
  b.join();
  EXPECT_EQ(first.value(), 10);
  EXPECT_EQ(second.value(), 20);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DeskWorker, NotRunningAndThrowingJobs) {
  DeskWorker never(false);
  bool ran = false;
  auto answer = never.run<int>([&]() -> core::Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kWorkerNotRunning);
  EXPECT_FALSE(ran);

  DeskWorker worker;
  auto thrown = worker.run<int>([]() -> core::Result<int> { throw std::runtime_error("bad job"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, kTaskEndedUnexpectedly);
  EXPECT_EQ(worker.run<int>([]() -> core::Result<int> { return 3; }).value(), 3);

  worker.shut_down();
  EXPECT_EQ(worker.run<int>([]() -> core::Result<int> { return 3; }).error().message, kWorkerNotRunning);
}

}  // namespace
}  // namespace velto::platform
