// LogFileWriter: the daily log files, written by a worker thread of its own.
//
// Lines are queued with the UTC day they belong to; the worker appends them to
// "kh.<YYYY-MM-DD>.log" in the folder, moving to the next day's file with the
// first line of a new UTC day and then deleting the oldest files of that
// pattern beyond `kKeptFiles`. The queue holds at most `kQueueLimit` lines:
// when it is full, new lines are dropped, so emitting never blocks on the
// disk. Thread safety: push() and flush() may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.h"

namespace spdlog::sinks {
class sink;
}

namespace velto::core {

inline constexpr size_t kLogQueueLimit = 128000;
inline constexpr size_t kKeptLogFiles = 7;

// Days since 1970-01-01 (UTC) of a point in time.
int64_t utc_day_of(std::chrono::system_clock::time_point when);
// "kh." + the UTC date + ".log".
std::string log_file_name_for_day(int64_t day);

class LogFileWriter {
 public:
  // Opens the file of `first_day` in `folder` and starts the worker. Fails
  // when the file cannot be opened (kIo, the errno is kept) or the thread
  // cannot be started (kUnavailable).
  static Result<std::unique_ptr<LogFileWriter>> open(const std::filesystem::path& folder,
                                                     int64_t first_day);
  ~LogFileWriter();

  // Queues one line (without line break); false when it was dropped.
  bool push(int64_t day, std::string line);
  // Waits until every line queued before the call is written and flushed.
  void flush();
  // Test seam: while held, the worker takes no lines.
  void hold(bool held);
  uint64_t dropped() const;

 private:
  struct Item {
    int64_t day;
    std::string line;
  };
  LogFileWriter(std::filesystem::path folder);
  Status open_day(int64_t day);
  void prune();
  void run();

  std::filesystem::path folder_;
  std::shared_ptr<spdlog::sinks::sink> file_;  // worker thread only
  int64_t file_day_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::deque<Item> queue_;
  uint64_t pushed_ = 0;
  uint64_t written_ = 0;
  uint64_t dropped_ = 0;
  bool held_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velto::core
