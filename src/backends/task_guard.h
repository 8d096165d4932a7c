// Runs the body of a task command so that a body that throws still answers,
// with "<command> task: <what went wrong>".
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::backends {

template <typename Body>
auto guarded_task(std::string_view command, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kOther, std::string(command) + " task: " + error.what());
  }
}

}  // namespace velto::backends
