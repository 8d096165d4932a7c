// run_blocking_command: runs a command body that blocks (files, child
// processes, the network) under an optional process-wide lock, and turns a
// body that did not run to its end into one text for the user.
//
// Task-mode commands registered with core::sync_command already run on the
// blocking pool, so the body runs on the calling (pool) thread:
//   sync_command([](Members m) { return run_blocking_command(&m->lock, [&] { return install(*m); }); }, ...)
// The lock, when given, is taken on the pool thread, waiting as long as
// another body holds it; a body that throws releases it, and later bodies
// take it as usual. There is no time limit.
//
// Every run gets the next job number of this process. A body that throws
// answers "The command did not run to its end: task <n> panicked with
// message <quoted what()>" (or "... panicked" when what it threw is no
// std::exception); a job dropped before it ran answers
// "... task <n> was cancelled" (blocking_job_cancelled_text).
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"

namespace velto::python {

inline constexpr std::string_view kJobNotFinishedPrefix = "The command did not run to its end: ";

uint64_t next_blocking_job_number();

// `text` in double quotes, with the quote, backslash and every character that
// does not print written as a backslash escape (\n, \t, \r, \0, \u{hex}).
std::string debug_quoted(std::string_view text);

std::string blocking_job_panicked_text(uint64_t job, std::optional<std::string_view> message);
std::string blocking_job_cancelled_text(uint64_t job);

namespace blocking_detail {
template <typename R>
struct AsResult {
  using type = core::Result<R>;
};
template <typename T>
struct AsResult<core::Result<T>> {
  using type = core::Result<T>;
};
}  // namespace blocking_detail

template <typename Body>
auto run_blocking_command(std::mutex* lock, Body&& body) ->
    typename blocking_detail::AsResult<std::remove_cvref_t<decltype(body())>>::type {
  const uint64_t job = next_blocking_job_number();
  std::unique_lock<std::mutex> hold;
  if (lock != nullptr) hold = std::unique_lock<std::mutex>(*lock);
  try {
    return body();
  } catch (const std::exception& error) {
    return core::fail(core::ErrorKind::kOther, blocking_job_panicked_text(job, std::string_view(error.what())));
  } catch (...) {
    return core::fail(core::ErrorKind::kOther, blocking_job_panicked_text(job, std::nullopt));
  }
}

}  // namespace velto::python
