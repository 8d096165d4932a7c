#include "platform/desk_worker.h"

#include <pthread.h>

#include <thread>

#include "platform/desk_platform.h"

namespace velto::platform {

const char* DeskWorker::task_ended_text() { return kTaskEndedUnexpectedly; }
const char* DeskWorker::not_running_text() { return kWorkerNotRunning; }

DeskWorker::DeskWorker(bool start_thread) : queue_(std::make_shared<Queue>()) {
  if (!start_thread) {
    queue_->closed = true;
    return;
  }
  try {
    // The thread lives as long as its queue; it is not joined.
    std::thread thread([queue = queue_] {
      pthread_setname_np(pthread_self(), "kh-computer");
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(queue->mutex);
          queue->ready.wait(lock, [&] { return queue->closed || !queue->jobs.empty(); });
          if (queue->jobs.empty()) return;
          job = std::move(queue->jobs.front());
          queue->jobs.pop_front();
        }
        job();
      }
    });
    thread.detach();
    started_ = true;
  } catch (const std::system_error&) {
    queue_->closed = true;
  }
}

DeskWorker::~DeskWorker() { shut_down(); }

bool DeskWorker::running() const {
  std::lock_guard lock(queue_->mutex);
  return !queue_->closed;
}

void DeskWorker::shut_down() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->ready.notify_all();
}

bool DeskWorker::post(std::function<void()> job) {
  return send([job = std::move(job)] {
    try {
      job();
    } catch (...) {
    }
  });
}

bool DeskWorker::send(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return false;
    queue_->jobs.push_back(std::move(job));
  }
  queue_->ready.notify_one();
  return true;
}

}  // namespace velto::platform
