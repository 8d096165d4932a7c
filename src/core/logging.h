// Logging: structured events (level, target, message, named fields) to the
// daily log files and standard output.
//
// init_logging() runs once at start-up and installs the process-wide
// destination; a second call changes nothing. Until then events are dropped.
//   - Level filter from "SPDLOG_LEVEL" (see LogFilter); unset, not UTF-8 or
//     not parseable gives "info".
//   - Standard output: JSON lines when "KH_LOG_FORMAT" equals "json" in any
//     ASCII case (no trimming), else text lines coloured unless "NO_COLOR" is
//     set and not empty. Written on the emitting thread.
//   - Files: text lines, never coloured, in log_dir() (created with its
//     parents), "kh.<UTC date>.log", 7 kept, written by a worker thread behind
//     a bounded queue that drops new lines when full. A folder or file that
//     cannot be made leaves standard output only, silently.
// spdlog's default logger is routed into the same destination under the
// target "velto_ai", so spdlog::info(...) calls land here too.
//
// Emitting is safe from any thread; the filter check and formatting run on
// the emitting thread, the disk is touched only by the writer thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/log_filter.h"
#include "core/log_format.h"
#include "core/result.h"

namespace velto::core {

using LogClock = std::function<std::chrono::system_clock::time_point()>;

struct LoggingOptions {
  // Time source for stamps and file days; the system clock when empty.
  LogClock clock;
};

// Fails only when the writer thread cannot be started.
Status init_logging(LoggingOptions options = {});

// Waits until every line emitted so far is in the day's file.
void flush_logs();

// The logging clock's "now" (the system clock before set-up).
std::chrono::system_clock::time_point log_now();

// The path of the file the writer uses for the UTC day of `when`.
std::filesystem::path log_file_for(std::chrono::system_clock::time_point when);

namespace log {

void event(LogLevel level, std::string_view target, std::string_view message,
           const LogFields& fields = {});
bool enabled(LogLevel level, std::string_view target);

inline void trace(std::string_view target, std::string_view message, const LogFields& fields = {}) {
  event(LogLevel::kTrace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, const LogFields& fields = {}) {
  event(LogLevel::kDebug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, const LogFields& fields = {}) {
  event(LogLevel::kInfo, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, const LogFields& fields = {}) {
  event(LogLevel::kWarn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, const LogFields& fields = {}) {
  event(LogLevel::kError, target, message, fields);
}

}  // namespace log

namespace testing {
// Holds (true) or releases (false) the file writer, as if the disk stalled.
void hold_log_writer(bool held);
// Every event of every level also goes to `observer` (empty: none), whether
// or not logging was set up; for tests that check log lines.
using LogObserver = std::function<void(LogLevel, std::string_view target, std::string_view message,
                                       const LogFields& fields)>;
void set_log_observer(LogObserver observer);
}  // namespace testing

}  // namespace velto::core
