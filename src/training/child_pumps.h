// ChildPumps: the reader threads of one training child's output pipes, and
// the bounded wait for them once the child has ended.
//
//   start     one thread per pipe: reads it in pieces of up to 4096 bytes,
//             cuts lines at CR or LF (TrainerLineSplitter, empty lines
//             dropped, longer lines cut to `max_line` bytes) and hands each
//             line, and the unfinished last one, to `on_line`; closes the
//             pipe when it ends. Throws std::system_error when the thread
//             cannot be made.
//   wait_for  waits until every reader has ended, at most `limit`; answers
//             whether they all did. A child's grandchild may keep a pipe open
//             long after the child ended, so the caller bounds this wait.
//   abandon   no line reaches `on_line` any more; readers still running are
//             left to end on their own (their pipe closes with its last
//             writer).
// Callbacks run on the reader threads, two at once; what they capture must
// outlive a reader that was abandoned. The destructor abandons.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace velto::training {

inline constexpr size_t kChildReadBytes = 4096;

class ChildPumps {
 public:
  using OnLine = std::function<void(std::string_view)>;

  ChildPumps();
  ~ChildPumps();
  ChildPumps(const ChildPumps&) = delete;
  ChildPumps& operator=(const ChildPumps&) = delete;

  void start(platform::UniqueFd fd, OnLine on_line, size_t max_line = std::numeric_limits<size_t>::max());
  bool wait_for(std::chrono::milliseconds limit);
  void abandon();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;  // under mutex
    std::atomic<bool> dropped{false};
  };
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

}  // namespace velto::training
