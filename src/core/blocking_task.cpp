#include "core/blocking_task.h"

#include <spdlog/spdlog.h>

namespace velto::core {

std::string current_exception_reason() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is not a standard one";
  }
}

void report_task_failure(std::string_view what, const std::string& reason, const TaskFailure& on_failure) noexcept {
  try {
    spdlog::error("{} failed: {}", what, reason);
  } catch (...) {
  }
  if (!on_failure) return;
  try {
    on_failure(reason);
  } catch (...) {
    try {
      spdlog::error("answering the failure of {} failed too: {}", what, current_exception_reason());
    } catch (...) {
    }
  }
}

}  // namespace velto::core
