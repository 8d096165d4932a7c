// guarded_task: runs a command body that runs on a blocking worker and turns
// an exception escaping it into the command's own task-failure text
// ("Engine start task failed to run: " + what went wrong).
#pragma once

#include <exception>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::engine {

template <typename Body>
core::Result<nlohmann::json> guarded_task(const char* failure_prefix, Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kOther, std::string(failure_prefix) + error.what());
  } catch (...) {
    return core::fail(core::ErrorKind::kOther, std::string(failure_prefix) + "unknown failure");
  }
}

}  // namespace velto::engine
