// Declarative command handlers: a body plus the list of its arguments.
//
//   table.add("pty_close", sync_command(&pty_close, named<std::string>("id"), bound(std::ref(ptys))));
//   optional_named<T>("key") reads an optional argument; caller(), bound(members)
//   and reply_channel("onChunk") the others. bound() hands the body what the
//   subsystem was registered with: a struct of references to the state
//   members its commands use.
//   table.add("web_fetch", task_command(&web_fetch, named<FetchArgs>("args"), bound(members)));
//
// The arguments are read in their order before the body runs; the first
// failure answers its error text and the body does not run (the arguments
// after it are not read). The body receives the values in the same order and
// answers by returning:
//   void                          → null
//   nlohmann::json or a value nlohmann::json can hold → that value
//   Result<T>                     → the value, or error_text() of the error
//   CommandAnswer / std::expected<T, std::string>     → the value or the error
// sync_command bodies are plain functions (for inside-the-call commands, or
// task commands whose work blocks: they run on the blocking pool).
// task_command bodies are coroutines returning boost::asio::awaitable<R> with
// R one of the above; they run on the io pool and must not block.
//
// Inside any coroutine, name a value before the co_await that uses it:
//   ProxyCallArgs args{...};
//   auto bytes = co_await proxy_localhost_stream(state, std::move(args));
// g++ 12 destroys an aggregate built inside a co_await expression twice (a
// braced temporary handed to the awaited call, a lambda with captures, or a
// braced initialiser around the co_await), which frees memory twice.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/call_record.h"
#include "core/command_args.h"
#include "core/command_table.h"
#include "core/errors.h"

namespace velto::core {

// ---- Argument kinds ------------------------------------------------------

template <typename T>
struct NamedArg {
  std::string_view key;
  using Value = T;
  ReadResult<T> read(const CallRecord& call) const { return read_named<T>(call.args(), key); }
};
template <typename T>
struct OptionalArg {
  std::string_view key;
  using Value = std::optional<T>;
  ReadResult<Value> read(const CallRecord& call) const {
    return read_optional<T>(call.args(), key);
  }
};
// A value fixed when the command is registered: the references to the state
// members a subsystem's commands use (its members struct, filled by the
// application when it registers that subsystem). The body receives a copy.
template <typename T>
struct BoundArg {
  T value;
  using Value = T;
  ReadResult<Value> read(const CallRecord&) const { return value; }
};
struct CallerArg {
  using Value = Caller;
  ReadResult<Value> read(const CallRecord& call) const { return call.caller; }
};
struct ReplyChannelArg {
  std::string_view key;
  using Value = std::shared_ptr<ReplyChannel>;
  ReadResult<Value> read(const CallRecord& call) const { return read_reply_channel(call, key); }
};

template <typename T>
constexpr NamedArg<T> named(std::string_view key) {
  return {key};
}
template <typename T>
constexpr OptionalArg<T> optional_named(std::string_view key) {
  return {key};
}
constexpr CallerArg caller() { return {}; }
template <typename T>
BoundArg<T> bound(T value) {
  return {std::move(value)};
}
constexpr ReplyChannelArg reply_channel(std::string_view key) { return {key}; }

// ---- Reading all arguments in order ---------------------------------------

inline ReadResult<std::tuple<>> read_arguments(const CallRecord&) { return std::tuple<>{}; }

template <typename First, typename... Rest>
ReadResult<std::tuple<typename First::Value, typename Rest::Value...>> read_arguments(
    const CallRecord& call, const First& first, const Rest&... rest) {
  auto head = first.read(call);
  if (!head) return std::unexpected(std::move(head).error());
  auto tail = read_arguments(call, rest...);
  if (!tail) return std::unexpected(std::move(tail).error());
  return std::tuple_cat(std::tuple<typename First::Value>(std::move(*head)), std::move(*tail));
}

// ---- Turning a body's result into the answer -------------------------------

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Any value a body returns, as an answer value: JSON of either kind as it is,
// anything else through its nlohmann::json conversion.
template <typename V>
AnswerValue to_answer_value(V&& value) {
  using Plain = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<Plain, AnswerValue>) {
    return std::forward<V>(value);
  } else if constexpr (std::is_same_v<Plain, nlohmann::json>) {
    return AnswerValue(value);
  } else {
    return AnswerValue(nlohmann::json(std::forward<V>(value)));
  }
}

template <typename R>
CommandAnswer to_answer(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (IsExpected<Plain>::value) {
    if (!result) {
      // An Error becomes the user's sentence here, and nowhere before.
      if constexpr (std::is_same_v<typename Plain::error_type, Error>) {
        return std::unexpected(error_text(std::forward<R>(result).error()));
      } else {
        return std::unexpected(std::string(std::forward<R>(result).error()));
      }
    }
    if constexpr (std::is_void_v<typename Plain::value_type>) {
      return AnswerValue(nullptr);
    } else {
      return to_answer_value(*std::forward<R>(result));
    }
  } else {
    return to_answer_value(std::forward<R>(result));
  }
}

template <typename Body, typename Tuple>
CommandAnswer run_body(Body& body, Tuple&& values) {
  using R = decltype(std::apply(body, std::forward<Tuple>(values)));
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::forward<Tuple>(values));
    return AnswerValue(nullptr);
  } else {
    return to_answer(std::apply(body, std::forward<Tuple>(values)));
  }
}

template <typename Body, typename... Args>
SyncHandler sync_command(Body body, Args... args) {
  return [body = std::move(body), args...](CallRecord&& call) mutable {
    auto values = read_arguments(call, args...);
    if (!values) return call.responder.error(std::move(values).error());
    call.responder.answer(run_body(body, std::move(*values)));
  };
}

template <typename T>
struct AwaitableValue;
template <typename T>
struct AwaitableValue<boost::asio::awaitable<T>> {
  using type = T;
};

template <typename Body, typename... Args>
boost::asio::awaitable<void> run_task(std::shared_ptr<Body> body, CallRecord call,
                                      Args... args) {
  auto values = read_arguments(call, args...);
  if (!values) {
    call.responder.error(std::move(values).error());
    co_return;
  }
  using Awaitable = decltype(std::apply(*body, std::move(*values)));
  using R = typename AwaitableValue<Awaitable>::type;
  if constexpr (std::is_void_v<R>) {
    co_await std::apply(*body, std::move(*values));
    call.responder.ok(nullptr);
  } else {
    call.responder.answer(to_answer(co_await std::apply(*body, std::move(*values))));
  }
}

template <typename Body, typename... Args>
TaskHandler task_command(Body body, Args... args) {
  auto shared = std::make_shared<Body>(std::move(body));
  // The coroutine owns everything it uses: the record and a handle to the body.
  return [shared, args...](CallRecord call) -> boost::asio::awaitable<void> {
    return run_task(shared, std::move(call), args...);
  };
}

}  // namespace velto::core
