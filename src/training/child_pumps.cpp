#include "training/child_pumps.h"

#include <unistd.h>

#include <cerrno>

#include "training/trainer_lines.h"

namespace velto::training {

ChildPumps::ChildPumps() : shared_(std::make_shared<Shared>()) {}

ChildPumps::~ChildPumps() { abandon(); }

void ChildPumps::start(platform::UniqueFd fd, OnLine on_line, size_t max_line) {
  {
    std::lock_guard hold(shared_->mutex);
    ++shared_->running;
  }
  auto body = [shared = shared_, fd = std::move(fd), on_line = std::move(on_line), max_line]() {
    TrainerLineSplitter splitter(
        [&](std::string_view line) {
          if (!shared->dropped.load()) on_line(line);
        },
        max_line);
    char buffer[kChildReadBytes];
    while (true) {
      ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      splitter.feed(std::string_view(buffer, static_cast<size_t>(got)));
    }
    splitter.finish();
    std::lock_guard hold(shared->mutex);
    --shared->running;
    shared->ended.notify_all();
  };
  try {
    threads_.emplace_back(std::move(body));
  } catch (...) {
    std::lock_guard hold(shared_->mutex);
    --shared_->running;
    throw;
  }
}

bool ChildPumps::wait_for(std::chrono::milliseconds limit) {
  bool all_ended = false;
  {
    std::unique_lock hold(shared_->mutex);
    all_ended = shared_->ended.wait_for(hold, limit, [&] { return shared_->running == 0; });
  }
  if (all_ended) {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }
  return all_ended;
}

void ChildPumps::abandon() {
  shared_->dropped = true;
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.detach();
  }
  threads_.clear();
}

}  // namespace velto::training
