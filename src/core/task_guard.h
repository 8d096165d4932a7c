// guarded_task: runs a command body that may throw and turns anything that
// escapes it into the command's failure, `failure_prefix` followed by what
// went wrong ("unknown failure" for a throw of something that is not a
// std::exception), so a body that throws still answers:
//   guarded_task("Engine start task failed to run: ", [&] { return start(...); })
// guarded_task_with_text answers one fixed text instead, for bodies whose
// exception words would mean nothing to the user.
// A body answering std::expected keeps its type (an Error one fails with an
// Error of kind kOther holding the text); any other body's value becomes a
// CommandAnswer.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/command_handler.h"
#include "core/result.h"

namespace velto::core {
namespace task_guard_detail {

template <typename R>
using Answer = std::conditional_t<IsExpected<std::remove_cvref_t<R>>::value, std::remove_cvref_t<R>,
                                  CommandAnswer>;

template <typename A>
A failure(std::string text) {
  if constexpr (std::is_same_v<typename A::error_type, Error>) {
    return fail(ErrorKind::kOther, std::move(text));
  } else {
    return std::unexpected(std::move(text));
  }
}

template <typename Body, typename Describe>
auto run(Body& body, const Describe& describe) -> Answer<decltype(body())> {
  using A = Answer<decltype(body())>;
  try {
    if constexpr (IsExpected<std::remove_cvref_t<decltype(body())>>::value) {
      return body();
    } else {
      return to_answer(body());
    }
  } catch (const std::exception& error) {
    return failure<A>(describe(error.what()));
  } catch (...) {
    return failure<A>(describe("unknown failure"));
  }
}

}  // namespace task_guard_detail

template <typename Body>
auto guarded_task(std::string_view failure_prefix, Body&& body) {
  return task_guard_detail::run(
      body, [failure_prefix](std::string_view what) { return std::string(failure_prefix) + std::string(what); });
}

template <typename Body>
auto guarded_task_with_text(std::string_view failure_text, Body&& body) {
  return task_guard_detail::run(body, [failure_text](std::string_view) { return std::string(failure_text); });
}

}  // namespace velto::core
