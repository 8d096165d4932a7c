#include "python/private_python_reporter.h"

#include <spdlog/spdlog.h>

namespace velto::core {

void PrivatePythonReporter::log_line(std::string_view line) {
  spdlog::info("[install] {}", line);
  status_->lock()->logs.emplace_back(line);
}

void PrivatePythonReporter::progress(uint64_t done, uint64_t total, double rate) {
  auto status = status_->lock();
  status->download_progress = (total != 0 && done > total) ? total : done;
  status->download_total = total;
  status->download_speed = rate;
}

}  // namespace velto::core
