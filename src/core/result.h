// Result<T> and Error: how every fallible operation of the backend reports failure.
//
// An Error carries a kind (what went wrong, for callers that react to it), an
// operating-system error number when one caused it, a message in plain English
// and an optional cause. Errors are values: functions return Result<T>
// (std::expected<T, Error>) and exceptions never cross a module boundary.
//
//   TRY(expr)  evaluates a Result; on failure returns the Error from the
//              enclosing function, otherwise yields the value.
//   MUST(expr) for results that can only fail when an invariant is broken:
//              a failure ends the program through the crash hook.
#pragma once

#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace velto::core {

enum class ErrorKind {
  kOther,
  kNotFound,
  kInvalidArgument,
  kIo,              // an operating-system call failed (see os_code)
  kUnreadable,      // a file exists but cannot be read
  kNotAnObject,     // a settings file does not hold a JSON object
  kCancelled,
  kTimedOut,
  kUnavailable,
};

struct Error {
  ErrorKind kind = ErrorKind::kOther;
  int os_code = 0;  // errno value, 0 when no OS call failed
  std::string message;
  std::shared_ptr<const Error> cause;

  static Error make(ErrorKind kind, std::string message, int os_code = 0) {
    return Error{kind, os_code, std::move(message), nullptr};
  }
  // Wraps this error as the cause of a new one.
  Error with_context(std::string message, ErrorKind kind = ErrorKind::kOther) const {
    return Error{kind, 0, std::move(message), std::make_shared<const Error>(*this)};
  }
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message, int os_code = 0) {
  return std::unexpected(Error::make(kind, std::move(message), os_code));
}

// Records a broken invariant in the crash log and ends the program; the one
// way code reports one (see core/crash_hook.h). `where` is the caller.
[[noreturn]] void fatal_invariant(std::string_view message,
                                  std::source_location where = std::source_location::current());
// The same, with a location given by hand (no column).
[[noreturn]] void broken_invariant(const char* expression, const std::string& message,
                                   const char* file, int line);

}  // namespace velto::core

#define TRY(expr)                                                  \
  ({                                                               \
    auto&& velto_try_result_ = (expr);                             \
    if (!velto_try_result_) {                                      \
      return std::unexpected(std::move(velto_try_result_).error()); \
    }                                                              \
    std::move(velto_try_result_).value();                          \
  })

#define MUST(expr)                                                              \
  ({                                                                            \
    auto&& velto_must_result_ = (expr);                                         \
    if (!velto_must_result_) {                                                  \
      ::velto::core::fatal_invariant(std::string(#expr) + " failed: " +           \
                                     velto_must_result_.error().message);        \
    }                                                                           \
    std::move(velto_must_result_).value();                                      \
  })
