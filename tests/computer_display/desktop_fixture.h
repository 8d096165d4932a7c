// The desktop fixture of the computer-use display tests: the computer-use
// commands on the real X11 desk, with helpers to find windows and wait.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "computer/commands.h"
#include "core/dispatch_fixture.h"
#include "core/event_sink.h"
#include "support/await_blocking.h"
#include "support/temp_env.h"

namespace velto::computer {

// A task handler's run, as an awaitable with a value.
inline boost::asio::awaitable<int> run_task(core::TaskHandler handler, core::CallRecord record) {
  co_await handler(std::move(record));
  co_return 0;
}

using nlohmann::json;

// Gives the command's standard output without trailing newlines and spaces, so "42\n" comes back
// as "42". The exit status is dropped, and a pipe that cannot be opened gives an empty string,
// just like a command that prints nothing.
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, for a condition that came true during the final sleep or a
  // slow check. It also means that a limit of zero still checks once.
  return check();
}

// Runs commands by name from its own table, without a page or a socket. Events raised on the way
// land in seen, which the listeners fill under mutex, so a test must hold that mutex while it
// reads them.
class X11Desktop : public ::testing::Test {
 protected:
  X11Desktop() {
    register_commands(table, ComputerMembers(use));
    for (const char* name : {"computer://stopped", "computer://paused"}) {
      events->listen(name, [this](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), json::parse(payload));
      });
    }
  }

  // Every test ends its session, so its chords are free for the next one.
  ~X11Desktop() override {
    auto state = use.existing();
    if (!state) return;
    std::string id;
    {
      // The id is copied out and the lock released before the end command is called, so the
      // command can take session_mutex itself.
      std::lock_guard lock(state->session_mutex);
      if (state->session) id = state->session->id;
    }
    if (!id.empty()) call("computer_session_end", {{"sessionId", id}});
  }

  // Runs a synchronous handler in place and blocks on a task handler until it is done, then reads
  // the one logged answer. A failed call comes back as an object with an error member. The name
  // must be a registered command, since the entry is used unchecked.
  json call(const std::string& name, json args = json::object()) {
    const auto* entry = table.find(name);
    test::AnswerLog log;
    auto record = test::make_call(name, std::move(args), log);
    record.caller.events = events;
    if (auto* sync = std::get_if<core::SyncHandler>(&entry->handler)) {
      (*sync)(std::move(record));
    } else {
      test::await_blocking(run_task(std::get<core::TaskHandler>(entry->handler), std::move(record)));
    }
    EXPECT_TRUE(log.wait_for(1));
    auto answer = log.answers().at(0);
    if (!answer) return json{{"error", answer.error()}};
    return json::parse(answer->dump());
  }

  std::string begin() {
    call("computer_chat_ask", {{"chatId", "c"}});
    call("computer_chat_answer", {{"chatId", "c"}, {"allow", true}});
    auto reply = call("computer_session_begin", {{"options", {{"chatId", "c"}}}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["session"]["id"].get<std::string>();
  }

  // The listed window of a process, once the window manager shows it.
  std::optional<json> window_of(pid_t pid) {
    std::optional<json> found;
    eventually([&] {
      auto windows = call("computer_windows");
      for (const auto& window : windows["windows"]) {
        // If several windows of the process match, the last one listed is kept.
        if (window["pid"] == pid && window["rect"]["width"].get<int>() > 0) found = window;
      }
      return found.has_value();
    });
    return found;
  }

  // Needs an exact title and, unlike window_of, accepts a window of zero width. Empty after ten
  // seconds without a match.
  std::optional<json> window_titled(const std::string& title) {
    std::optional<json> found;
    eventually([&] {
      auto windows = call("computer_windows");
      for (const auto& window : windows["windows"]) {
        if (window["title"] == title) found = window;
      }
      return found.has_value();
    });
    return found;
  }

  test::TempEnv env;
  std::shared_ptr<core::EventSink> events = std::make_shared<core::EventSink>();
  ComputerUse use;
  core::CommandTable table;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> seen;
};

}  // namespace velto::computer
