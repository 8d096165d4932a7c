#include "core/logging.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/log_writer.h"
#include "core/paths.h"
#include "core/text.h"

namespace velto::core {
namespace {

constexpr std::string_view kSpdlogTarget = "velto_ai";

// The installed destination. Made once and never freed: events may be
// emitted until the very end of the process.
struct Destination {
  LogFilter filter;
  LogClock clock;
  bool json_stdout = false;
  bool colour = false;
  std::shared_ptr<spdlog::logger> stdout_logger;
  std::unique_ptr<LogFileWriter> file;
};

std::atomic<Destination*> g_destination{nullptr};
std::mutex g_init_mutex;

std::optional<std::string> utf8_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

LogFilter filter_from_environment() {
  auto value = utf8_var("SPDLOG_LEVEL");
  if (!value) return LogFilter();
  return LogFilter::parse(*value).value_or(LogFilter());
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return LogLevel::kTrace;
    case spdlog::level::debug: return LogLevel::kDebug;
    case spdlog::level::info: return LogLevel::kInfo;
    case spdlog::level::warn: return LogLevel::kWarn;
    default: return LogLevel::kError;
  }
}

// Carries spdlog's default logger into our destination.
class ForwardSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    log::event(from_spdlog(msg.level), kSpdlogTarget,
               std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

spdlog::level::level_enum lowest_spdlog_level(const LogFilter& filter) {
  for (auto level : {LogLevel::kTrace, LogLevel::kDebug, LogLevel::kInfo, LogLevel::kWarn,
                     LogLevel::kError}) {
    if (filter.enabled(level, kSpdlogTarget)) {
      return static_cast<spdlog::level::level_enum>(static_cast<int>(level));
    }
  }
  return spdlog::level::off;
}

}  // namespace

Status init_logging(LoggingOptions options) {
  std::lock_guard hold(g_init_mutex);
  if (g_destination.load() != nullptr) return {};

  auto destination = std::make_unique<Destination>();
  destination->filter = filter_from_environment();
  destination->clock =
      options.clock ? std::move(options.clock) : [] { return std::chrono::system_clock::now(); };
  auto format = utf8_var("KH_LOG_FORMAT");
  destination->json_stdout = format && to_lower_ascii(*format) == "json";
  const char* no_colour = std::getenv("NO_COLOR");
  destination->colour = !destination->json_stdout && (no_colour == nullptr || *no_colour == '\0');

  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_pattern("%v");
  destination->stdout_logger = std::make_shared<spdlog::logger>("kh-stdout", std::move(out));
  destination->stdout_logger->set_level(spdlog::level::trace);

  std::error_code ec;
  auto folder = log_dir();
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder, ec)) {
    auto writer = LogFileWriter::open(folder, utc_day_of(destination->clock()));
    if (writer) {
      destination->file = std::move(*writer);
    } else if (writer.error().kind == ErrorKind::kUnavailable) {
      return std::unexpected(writer.error());
    }
  }

  LogFilter filter = destination->filter;
  g_destination.store(destination.release());

  auto forward = std::make_shared<spdlog::logger>("velto", std::make_shared<ForwardSink>());
  forward->set_level(lowest_spdlog_level(filter));
  spdlog::set_default_logger(std::move(forward));
  return {};
}

void flush_logs() {
  if (Destination* d = g_destination.load()) {
    if (d->file) d->file->flush();
  }
}

std::chrono::system_clock::time_point log_now() {
  if (Destination* d = g_destination.load()) return d->clock();
  return std::chrono::system_clock::now();
}

std::filesystem::path log_file_for(std::chrono::system_clock::time_point when) {
  return log_dir() / log_file_name_for_day(utc_day_of(when));
}

namespace {

std::atomic<bool> g_observed{false};
std::mutex g_observer_mutex;
testing::LogObserver g_observer;

void observe(LogLevel level, std::string_view target, std::string_view message,
             const LogFields& fields) {
  if (!g_observed.load()) return;
  testing::LogObserver observer;
  {
    std::lock_guard hold(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(level, target, message, fields);
}

}  // namespace

namespace log {

bool enabled(LogLevel level, std::string_view target) {
  if (g_observed.load()) return true;
  Destination* d = g_destination.load();
  return d != nullptr && d->filter.enabled(level, target);
}

void event(LogLevel level, std::string_view target, std::string_view message,
           const LogFields& fields) {
  observe(level, target, message, fields);
  Destination* d = g_destination.load();
  if (d == nullptr || !d->filter.enabled(level, target)) return;
  LogEvent e{d->clock(), level, target, message, fields};
  if (d->file) {
    d->file->push(utc_day_of(e.time), format_text_line(e, /*colour=*/false));
  }
  std::string line = d->json_stdout ? format_json_line(e) : format_text_line(e, d->colour);
  d->stdout_logger->log(spdlog::level::info, spdlog::string_view_t(line));
}

}  // namespace log

namespace testing {

void hold_log_writer(bool held) {
  if (Destination* d = g_destination.load()) {
    if (d->file) d->file->hold(held);
  }
}

void set_log_observer(LogObserver observer) {
  std::lock_guard hold(g_observer_mutex);
  g_observed.store(static_cast<bool>(observer));
  g_observer = std::move(observer);
}

}  // namespace testing

}  // namespace velto::core
