#include "core/log_writer.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <system_error>
#include <vector>

#include "core/errors.h"

namespace velto::core {
namespace fs = std::filesystem;
namespace {

// "kh.YYYY-MM-DD.log", the files this writer rotates.
bool is_log_file_name(const std::string& name) {
  if (name.size() != 17 || !name.starts_with("kh.") || !name.ends_with(".log")) return false;
  for (size_t i = 3; i < 13; ++i) {
    bool dash = i == 7 || i == 10;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

}  // namespace

int64_t utc_day_of(std::chrono::system_clock::time_point when) {
  return std::chrono::floor<std::chrono::days>(when).time_since_epoch().count();
}

std::string log_file_name_for_day(int64_t day) {
  std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  char text[32];
  std::snprintf(text, sizeof text, "kh.%04d-%02u-%02u.log", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

LogFileWriter::LogFileWriter(fs::path folder) : folder_(std::move(folder)) {}

Result<std::unique_ptr<LogFileWriter>> LogFileWriter::open(const fs::path& folder,
                                                           int64_t first_day) {
  std::unique_ptr<LogFileWriter> writer(new LogFileWriter(folder));
  TRY(writer->open_day(first_day));
  try {
    writer->worker_ = std::thread([w = writer.get()] { w->run(); });
  } catch (const std::system_error& e) {
    Error error = os_failure("cannot start the log writer thread", e.code());
    error.kind = ErrorKind::kUnavailable;
    return std::unexpected(std::move(error));
  }
  return writer;
}

LogFileWriter::~LogFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    held_ = false;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Status LogFileWriter::open_day(int64_t day) {
  fs::path path = folder_ / log_file_name_for_day(day);
  file_day_ = day;
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(path.string(), false);
    sink->set_pattern("%v");
    file_ = std::move(sink);
  } catch (const spdlog::spdlog_ex&) {
    int code = errno;
    file_.reset();
    return fail_os("cannot open " + path.string(), code != 0 ? code : EIO);
  }
  prune();
  return {};
}

void LogFileWriter::prune() {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (is_log_file_name(entry.path().filename().string())) files.push_back(entry.path());
  }
  if (files.size() <= kKeptLogFiles) return;
  std::sort(files.begin(), files.end());  // same folder: the date in the name sorts by age
  for (size_t i = 0; i + kKeptLogFiles < files.size(); ++i) fs::remove(files[i], ec);
}

bool LogFileWriter::push(int64_t day, std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kLogQueueLimit) {
      ++dropped_;
      return false;
    }
    queue_.push_back({day, std::move(line)});
    ++pushed_;
  }
  wake_.notify_one();
  return true;
}

void LogFileWriter::flush() {
  std::unique_lock lock(mutex_);
  uint64_t target = pushed_;
  written_cv_.wait(lock, [&] { return written_ >= target || stopping_; });
}

void LogFileWriter::hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  wake_.notify_all();
}

uint64_t LogFileWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LogFileWriter::run() {
  ::pthread_setname_np(::pthread_self(), "kh-log-writer");
  std::deque<Item> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || (!held_ && !queue_.empty()); });
      if (queue_.empty() && stopping_) return;
      batch.swap(queue_);
    }
    for (auto& item : batch) {
      if (item.day != file_day_) (void)open_day(item.day);
      if (!file_) continue;  // the day's file cannot be opened: the line is lost
      try {
        spdlog::details::log_msg msg(spdlog::string_view_t("kh"), spdlog::level::info,
                                     spdlog::string_view_t(item.line));
        file_->log(msg);
      } catch (const spdlog::spdlog_ex&) {
      }
    }
    if (file_) {
      try {
        file_->flush();
      } catch (const spdlog::spdlog_ex&) {
      }
    }
    {
      std::lock_guard lock(mutex_);
      written_ += batch.size();
    }
    batch.clear();
    written_cv_.notify_all();
  }
}

}  // namespace velto::core
