// The bridge's own reading of page messages, in-process: every member of
// every kind in every form (bridge_message_table.h) is answered exactly once,
// refused exactly when the table says, never by a throw; what it takes
// reaches the host typed. And the task wrapper of the pools: a task that
// throws is logged, answers its call's error and leaves the pool serving.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <future>
#include <stdexcept>

#include "core/blocking_task.h"
#include "desktop/bridge_message.h"
#include "desktop/page_bridge.h"
#include "desktop/bridge_message_table.h"
#include "support/temp_env.h"

namespace velto::desktop {
namespace {

using nlohmann::json;

struct SweepPage : PageConnection {
  std::string label() const override { return "main"; }
  bool alive() const override { return true; }
  void push(const json&) override {}
  void push_channel_bytes(std::uint32_t, std::string_view) override {}
};

// Answers every window operation, link and event at once, and records them.
struct RecordingHost : BridgeHost {
  void window_operation(const std::string&, std::string_view op, AnswerFn answer) override {
    seen.push_back("window " + std::string(op));
    answer(CallAnswer::json(nullptr));
  }
  void open_url(const std::string&, std::string_view url, AnswerFn answer) override {
    seen.push_back("open " + std::string(url));
    answer(CallAnswer::failure("not here"));
  }
  void page_event(std::string_view event, const json& payload, std::string_view target) override {
    seen.push_back("event " + std::string(event) + " " + payload.dump() + " to " + std::string(target));
  }
  std::vector<std::string> seen;
};

class BridgeMessages : public ::testing::Test {
 protected:
  test::TempEnv env;
  RecordingHost host;
  PageBridge bridge{[](PageCall call) { call.answer(CallAnswer::json(call.args)); }, host};
  std::shared_ptr<SweepPage> page = std::make_shared<SweepPage>();

  std::vector<CallAnswer> handle(const json& message) {
    std::vector<CallAnswer> answers;
    bridge.handle(message, page, [&](CallAnswer answer) { answers.push_back(std::move(answer)); });
    return answers;
  }
};

TEST_F(BridgeMessages, EveryMemberInEveryFormIsAnsweredOnceAndRefusedOnlyWhenWrong) {
  for (const auto& c : test::bridge_cases()) {
    SCOPED_TRACE(c.name + " " + c.message.dump());
    std::vector<CallAnswer> answers;
    ASSERT_NO_THROW(answers = handle(c.message));
    ASSERT_EQ(answers.size(), 1u);
    if (c.refused) {
      ASSERT_EQ(answers[0].kind, CallAnswer::Kind::kError);
      EXPECT_EQ(answers[0].error.back(), '.') << answers[0].error;
    }
    // What the reader refuses never reaches the host.
    if (c.refused) {
      EXPECT_TRUE(host.seen.empty());
    }
    host.seen.clear();
  }
}

TEST_F(BridgeMessages, WhatTheReaderTakesReachesTheHostTyped) {
  handle({{"kind", "window"}, {"op", "isVisible"}, {"extra", 5}});
  handle({{"kind", "openUrl"}, {"url", "https://example.invalid/"}});
  handle({{"kind", "emit"}, {"event", "e"}, {"target", nullptr}});
  handle({{"kind", "emit"}, {"event", "e"}, {"payload", {1, 2}}, {"target", "onboarding"}});
  EXPECT_EQ(host.seen, (std::vector<std::string>{"window isVisible", "open https://example.invalid/",
                                                 "event e null to ", "event e [1,2] to onboarding"}));
  // Arguments left out or null are an empty object.
  for (const json& args : {json(), json::object()}) {
    json message = {{"kind", "invoke"}, {"cmd", "echo"}};
    if (!args.is_null()) message["args"] = args;
    auto answers = handle(message);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, json::object());
  }
}

TEST_F(BridgeMessages, RefusalsSayWhatWasWrong) {
  struct Case {
    json message;
    std::string error;
  };
  const Case cases[] = {
      {{{"kind", "window"}, {"op", 5}}, "The \"window\" message needs \"op\" as a text, not a number."},
      {{{"kind", "window"}}, "The \"window\" message needs \"op\"."},
      {{{"kind", "openUrl"}, {"url", nullptr}}, "The \"openUrl\" message needs \"url\"."},
      {{{"kind", "emit"}, {"event", {1}}}, "The \"emit\" message needs \"event\" as a text, not a list."},
      {{{"kind", "emit"}, {"event", "e"}, {"target", 5}}, "The \"emit\" message needs \"target\" as a text, not a number."},
      {{{"kind", "emit"}, {"event", ""}}, "An event needs a name."},
      {{{"kind", "invoke"}, {"cmd", "x"}, {"args", "a"}}, "The \"invoke\" message needs \"args\" as an object, not a text."},
      {{{"kind", "invoke"}}, "The invoke message names no command."},
      {{{"kind", "write"}, {"pid", 1.5}, {"data", "x"}}, "The \"write\" message needs \"pid\" as a whole number, not a decimal number."},
      {{{"kind", 5}}, "The shell message needs its kind as a text, not a number."},
      {{{"kind", std::string(200, 'k')}}, "Unknown shell message \"" + std::string(80, 'k') + "…\"."},
      {json::array(), "The shell message is not a JSON object."},
  };
  for (const auto& c : cases) {
    auto read = read_bridge_message(c.message);
    ASSERT_FALSE(read) << c.message.dump();
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(BlockingTasks, AThrowingTaskAnswersItsCallsErrorAndThePoolServesOn) {
  boost::asio::thread_pool pool(1);
  struct Case {
    std::function<void()> body;
    std::string reason;
  };
  const Case cases[] = {
      {[] { (void)json(5).get<std::string>(); }, "[json.exception.type_error.302] type must be string, but is number"},
      {[] { throw std::runtime_error("on purpose"); }, "on purpose"},
      {[] { throw 42; }, "an exception that is not a standard one"},
  };
  for (const auto& c : cases) {
    std::promise<CallAnswer> answered;
    auto shared = std::make_shared<SharedAnswer>([&](CallAnswer answer) { answered.set_value(std::move(answer)); });
    core::post_guarded(
        pool, "a test task",
        [body = c.body, shared] {
          AnswerFn answer = SharedAnswer::through(shared);
          body();
          answer(CallAnswer::json("not reached"));
        },
        [shared](const std::string& reason) { shared->give(SharedAnswer::failure_of(reason)); });
    auto answer = answered.get_future().get();
    EXPECT_EQ(answer.error, "The shell message could not be handled: " + c.reason + ".");
  }
  // A failure handler that throws too is logged; nothing leaves the thread.
  core::post_guarded(
      pool, "a test task", [] { throw std::runtime_error("first"); },
      [](const std::string&) { throw std::runtime_error("second"); });
  std::promise<int> served;
  core::post_guarded(pool, "a test task", [&] { served.set_value(7); });
  EXPECT_EQ(served.get_future().get(), 7);
  pool.join();
}

TEST(BlockingTasks, TheFirstAnswerCounts) {
  std::vector<std::string> given;
  auto shared = std::make_shared<SharedAnswer>([&](CallAnswer answer) { given.push_back(answer.error); });
  auto fn = SharedAnswer::through(shared);
  fn(CallAnswer::failure("one"));
  fn(CallAnswer::failure("two"));
  shared->give(CallAnswer::failure("three"));
  EXPECT_EQ(given, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace velto::desktop
