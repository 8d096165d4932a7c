#include "process/reaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velto::process {
namespace {

class Reaper {
 public:
  void add(pid_t pid) {
    {
      std::lock_guard hold(mutex_);
      pending_.push_back(pid);
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !pending_.empty(); });
      std::erase_if(pending_, [](pid_t pid) {
        int raw = 0;
        pid_t got = ::waitpid(pid, &raw, WNOHANG);
        return got == pid || (got < 0 && errno != EINTR);
      });
      if (!pending_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pending_;
  bool started_ = false;
};

// Never destroyed: its detached thread may run while static objects go away.
Reaper& reaper() {
  static Reaper* instance = new Reaper();
  return *instance;
}

}  // namespace

void reap_in_background(pid_t pid) {
  if (pid > 0) reaper().add(pid);
}

}  // namespace velto::process
