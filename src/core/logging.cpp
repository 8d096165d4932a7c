#include "core/logging.h"

#include <ctime>
#include <filesystem>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/paths.h"

namespace velto::core {

void init_logging() {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());

  // Today's file in the logs folder; without it we log to standard output only.
  try {
    auto folder = log_dir();
    std::filesystem::create_directories(folder);
    char date[16];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    auto path = folder / (std::string("kh.") + date + ".log");
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string()));
  } catch (const std::exception&) {
  }

  auto logger = std::make_shared<spdlog::logger>("velto", sinks.begin(), sinks.end());
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  spdlog::flush_on(spdlog::level::info);
}

}  // namespace velto::core
