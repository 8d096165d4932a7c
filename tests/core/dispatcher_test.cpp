// The dispatcher on a small table built here: exact name matching, the two
// run modes, argument reading and its error texts, and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/command_handler.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "dispatch_fixture.h"

namespace velto::core {
namespace {

struct Window {
  std::string title;
  std::optional<uint32_t> width;
  bool visible = true;
};
auto record_fields(std::type_identity<Window>) {
  return std::tuple{field("title", &Window::title), optional_field("width", &Window::width),
                    defaulted_field("visible", &Window::visible)};
}

constexpr CommandSpec kSpecs[] = {
    {"exit_app", RunMode::kInsideCall, 1},
    {"pty_close", RunMode::kInsideCall, 2},
    {"open_window", RunMode::kInsideCall, 1},
    {"list_things", RunMode::kInsideCall, 1},
    {"stream_chunks", RunMode::kInsideCall, 4},
    {"slow_task", RunMode::kTask, 1},
    {"coro_task", RunMode::kTask, 1},
    {"not_built", RunMode::kTask, 1},
    {"throws_inside", RunMode::kInsideCall, 1},
    {"throws_on_pool", RunMode::kTask, 1},
    {"throws_in_coro", RunMode::kTask, 1},
};

class RecordingChannel : public ReplyChannel {
 public:
  Status send(const nlohmann::json& message) override {
    sent.push_back(message);
    return {};
  }
  std::vector<nlohmann::json> sent;
};

class Resolver : public ChannelResolver {
 public:
  std::shared_ptr<ReplyChannel> resolve(const nlohmann::json& reference) override {
    if (reference == "__channel__:7") return channel;
    return nullptr;
  }
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : table_(kSpecs), runtime_(2, 2), dispatcher_(table_, runtime_) {
    table_.add("exit_app", sync_command([this] { ++body_runs_; }));
    table_.add("pty_close", sync_command(
                                [this](const std::string& id) {
                                  ++body_runs_;
                                  return "closed " + id;
                                },
                                named<std::string>("id")));
    table_.add("open_window", sync_command(
                                  [this](const Window& w) {
                                    ++body_runs_;
                                    return nlohmann::json{{"title", w.title},
                                                          {"width", w.width.value_or(0)},
                                                          {"visible", w.visible}};
                                  },
                                  named<Window>("args")));
    table_.add("list_things",
               sync_command(
                   [this](std::optional<std::string> filter, std::optional<int64_t> limit) {
                     ++body_runs_;
                     return nlohmann::json{{"filter", filter ? nlohmann::json(*filter) : nullptr},
                                           {"limit", limit ? nlohmann::json(*limit) : nullptr}};
                   },
                   optional_named<std::string>("filter"), optional_named<int64_t>("limit")));
    table_.add("stream_chunks", sync_command(
                                    [this](std::shared_ptr<ReplyChannel> channel) {
                                      ++body_runs_;
                                      (void)channel->send("one");
                                      (void)channel->send("two");
                                      return "done";
                                    },
                                    reply_channel("onChunk")));
    table_.add("slow_task", sync_command(
                                [this](const std::string& id) {
                                  ++body_runs_;
                                  started_.count_down();
                                  release_.wait();
                                  return id;
                                },
                                named<std::string>("id")));
    table_.add("coro_task", task_command(
                                [this](int64_t n) -> boost::asio::awaitable<CommandAnswer> {
                                  ++body_runs_;
                                  co_return nlohmann::json(n * 2);
                                },
                                named<int64_t>("n")));
    table_.add(placeholder("not_built"));
    table_.add("throws_inside", sync_command([]() -> std::string { throw std::runtime_error("inside"); }));
    table_.add("throws_on_pool",
               sync_command([]() -> std::string { return nlohmann::json(5).get<std::string>(); }));
    table_.add("throws_in_coro", task_command([]() -> boost::asio::awaitable<CommandAnswer> {
                 throw std::out_of_range("in a coroutine");
                 co_return nlohmann::json(nullptr);
               }));
    EXPECT_TRUE(table_.check_registrations());
  }
  ~DispatcherTest() override {
    release_.count_down();
    runtime_.stop();
  }

  // Dispatches one call and answers "not found" like the hosts do.
  bool call(std::string name, nlohmann::json args) {
    auto record = test::make_call(std::move(name), std::move(args), log_);
    return dispatcher_.invoke_handler(std::move(record));
  }

  CommandTable table_;
  Runtime runtime_;
  Dispatcher dispatcher_;
  test::AnswerLog log_;
  std::atomic<int> body_runs_{0};
  std::latch started_{1};
  std::latch release_{1};
};

TEST_F(DispatcherTest, MatchesOnlyTheExactName) {
  const std::string with_nul("exit_app\0", 9);
  const std::string with_inner_nul("exit\0app", 8);
  for (const std::string& name :
       {std::string("Exit_app"), std::string("exit-app"), std::string("exit_app "),
        std::string("exit_ap"), std::string(""), with_nul, with_inner_nul}) {
    auto record = test::make_call(name, nlohmann::json::object(), log_);
    EXPECT_FALSE(dispatcher_.invoke_handler(std::move(record))) << "name: " << name;
    // The record stays with the host, which answers it.
    EXPECT_FALSE(record.responder.answered());
    record.responder.error(command_not_found_message(record.name));
  }
  EXPECT_EQ(body_runs_, 0);
  EXPECT_EQ(log_.size(), 7u);
  EXPECT_EQ(log_.answers()[0].error(), "Command Exit_app not found");

  EXPECT_TRUE(call("exit_app", nlohmann::json::object()));
  EXPECT_EQ(body_runs_, 1);
}

TEST_F(DispatcherTest, DispatchCallAnswersUnknownNames) {
  dispatch_call(dispatcher_, test::make_call("exit_ap", {}, log_));
  EXPECT_EQ(log_.only_error(), "Command exit_ap not found");
}

TEST_F(DispatcherTest, InsideTheCallAnswersBeforeReturning) {
  EXPECT_TRUE(call("exit_app", {{"unused", 1}}));
  ASSERT_EQ(log_.size(), 1u);  // no waiting: it ran on this thread
  EXPECT_EQ(*log_.answers()[0], nullptr);
}

struct ArgCase {
  const char* what;
  const char* command;
  nlohmann::json args;
  const char* expected_error;
};

TEST_F(DispatcherTest, ArgumentErrorsAnswerTheirTextAndSkipTheBody) {
  const ArgCase cases[] = {
      {"missing key", "pty_close", nlohmann::json::object(),
       "invalid args `id` for command `pty_close`: command pty_close missing required key id"},
      {"null for a required string", "pty_close", {{"id", nullptr}},
       "invalid args `id` for command `pty_close`: invalid type: null, expected a string"},
      {"number for a string", "pty_close", {{"id", 5}},
       "invalid args `id` for command `pty_close`: invalid type: integer `5`, expected a string"},
      {"array instead of an object", "pty_close", nlohmann::json::array({"x"}),
       "invalid args `id` for command `pty_close`: command pty_close missing required key id"},
      {"record missing a field", "open_window", {{"args", {{"width", 3}}}},
       "invalid args `args` for command `open_window`: missing field `title`"},
      {"record field of the wrong type", "open_window", {{"args", {{"title", true}}}},
       "invalid args `args` for command `open_window`: invalid type: boolean `true`, expected "
       "a string"},
      {"record that is not an object", "open_window", {{"args", "x"}},
       "invalid args `args` for command `open_window`: invalid type: string \"x\", expected a "
       "record"},
      {"negative for an unsigned field", "open_window", {{"args", {{"title", "t"}, {"width", -1}}}},
       "invalid args `args` for command `open_window`: invalid value: integer `-1`, expected "
       "u32"},
      {"optional of the wrong type", "list_things", {{"limit", "ten"}},
       "invalid args `limit` for command `list_things`: invalid type: string \"ten\", expected "
       "i64"},
      {"channel member missing", "stream_chunks", nlohmann::json::object(),
       "invalid args `onChunk` for command `stream_chunks`: command stream_chunks missing "
       "required key onChunk"},
      {"channel member that names no channel", "stream_chunks", {{"onChunk", 3.5}},
       "invalid args `onChunk` for command `stream_chunks`: invalid type: floating point `3.5`, "
       "expected a reply channel opened by the interface"},
  };
  for (const auto& c : cases) {
    test::AnswerLog log;
    auto record = test::make_call(c.command, c.args, log);
    record.channels = std::make_shared<Resolver>();
    EXPECT_TRUE(dispatcher_.invoke_handler(std::move(record))) << c.what;
    EXPECT_EQ(log.only_error(), c.expected_error) << c.what;
  }
  EXPECT_EQ(body_runs_, 0);
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForNamedArguments) {
  for (const char* command : {"pty_close", "list_things"}) {
    test::AnswerLog log;
    auto record = test::make_call(command, {}, log);
    record.arguments = BytesPayload{1, 2, 3};
    EXPECT_TRUE(dispatcher_.invoke_handler(std::move(record)));
    const std::string key = std::string(command) == "pty_close" ? "id" : "filter";
    EXPECT_EQ(log.only_error(), "invalid args `" + key + "` for command `" + command +
                                    "`: command " + command + " expected a value for key " +
                                    key + " but the IPC call used a bytes payload");
  }
  EXPECT_EQ(body_runs_, 0);
}

TEST_F(DispatcherTest, ReadsValuesAndIgnoresUnknownMembers) {
  struct Case {
    const char* command;
    nlohmann::json args;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"pty_close", {{"id", "a"}, {"extra", {1, 2}}}, "closed a"},
      {"list_things", nlohmann::json::object(), {{"filter", nullptr}, {"limit", nullptr}}},
      {"list_things", {{"filter", nullptr}, {"limit", nullptr}},
       {{"filter", nullptr}, {"limit", nullptr}}},
      {"list_things", {{"filter", "f"}, {"limit", -4}}, {{"filter", "f"}, {"limit", -4}}},
      {"open_window", {{"args", {{"title", "t"}, {"extra", 1}}}},
       {{"title", "t"}, {"width", 0}, {"visible", true}}},
      {"open_window", {{"args", {{"title", "t"}, {"width", nullptr}, {"visible", false}}}},
       {{"title", "t"}, {"width", 0}, {"visible", false}}},
  };
  for (const auto& c : cases) {
    test::AnswerLog log;
    EXPECT_TRUE(dispatcher_.invoke_handler(test::make_call(c.command, c.args, log)));
    ASSERT_EQ(log.size(), 1u);
    ASSERT_TRUE(log.answers()[0]) << c.command << ": " << log.answers()[0].error();
    EXPECT_EQ(*log.answers()[0], c.expected) << c.command << " " << c.args;
  }
}

TEST_F(DispatcherTest, ReplyChannelCarriesMessagesAndTheCallStillAnswersOnce) {
  auto resolver = std::make_shared<Resolver>();
  auto record = test::make_call("stream_chunks", {{"onChunk", "__channel__:7"}}, log_);
  record.channels = resolver;
  EXPECT_TRUE(dispatcher_.invoke_handler(std::move(record)));
  EXPECT_EQ(resolver->channel->sent, (std::vector<nlohmann::json>{"one", "two"}));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(*log_.answers()[0], "done");
}

TEST_F(DispatcherTest, TaskReturnsWhileTheCommandIsStillRunning) {
  EXPECT_TRUE(call("slow_task", {{"id", "first"}}));
  started_.wait();  // the body is running and blocked
  EXPECT_EQ(log_.size(), 0u);
  release_.count_down();
  ASSERT_TRUE(log_.wait_for(1));
  EXPECT_EQ(*log_.answers()[0], "first");
}

TEST_F(DispatcherTest, TaskArgumentErrorArrivesFromTheTask) {
  EXPECT_TRUE(call("coro_task", nlohmann::json::object()));
  ASSERT_TRUE(log_.wait_for(1));
  EXPECT_EQ(log_.only_error(),
            "invalid args `n` for command `coro_task`: command coro_task missing required key n");
  EXPECT_EQ(body_runs_, 0);
}

TEST_F(DispatcherTest, OverlappingCallsOfOneTaskBothAnswer) {
  release_.count_down();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(call("slow_task", {{"id", std::to_string(i)}}));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(call("coro_task", {{"n", i + 10}}));
  ASSERT_TRUE(log_.wait_for(4));
  std::multiset<std::string> seen;
  for (const auto& answer : log_.answers()) seen.insert(answer->dump());
  EXPECT_EQ(seen, (std::multiset<std::string>{"\"0\"", "\"1\"", "20", "22"}));
}

TEST_F(DispatcherTest, PlaceholderAnswersAtOnceWithoutReadingArguments) {
  auto record = test::make_call("not_built", {}, log_);
  record.arguments = BytesPayload{};
  EXPECT_TRUE(dispatcher_.invoke_handler(std::move(record)));
  EXPECT_EQ(log_.only_error(), "not_built is not available in this version yet.");
}

// A command that throws, in any run mode, answers its error; the program and
// the runtime's threads go on serving.
TEST_F(DispatcherTest, ACommandThatThrowsAnswersItsErrorAndTheRuntimeServesOn) {
  release_.count_down();
  const std::pair<std::string, std::string> cases[] = {
      {"throws_inside", "The command throws_inside failed: inside"},
      {"throws_on_pool",
       "The command throws_on_pool failed: [json.exception.type_error.302] type must be string, but is number"},
      {"throws_in_coro", "The command throws_in_coro failed: in a coroutine"},
  };
  std::size_t answered = 0;
  for (const auto& [name, error] : cases) {
    for (int round = 0; round < 3; ++round) {  // more than the pools have threads
      EXPECT_TRUE(call(name, nlohmann::json::object()));
      ASSERT_TRUE(log_.wait_for(++answered)) << name;
      EXPECT_EQ(log_.answers().back(), std::unexpected(error));
    }
  }
  EXPECT_TRUE(call("slow_task", {{"id", "after"}}));
  EXPECT_TRUE(call("coro_task", {{"n", 4}}));
  ASSERT_TRUE(log_.wait_for(answered + 2));
  std::multiset<std::string> seen;
  for (std::size_t i = answered; i < answered + 2; ++i) seen.insert(log_.answers()[i]->dump());
  EXPECT_EQ(seen, (std::multiset<std::string>{"\"after\"", "8"}));
}

// A program that ends while commands still wait (a probe's timer, a queued
// blocking job) drops them with its runtime: they answer the generic error,
// and builds with assertions do not take that for a command that forgot.
TEST(RuntimeEnd, CommandsStillWaitingAnswerTheGenericErrorWhenTheRuntimeGoes) {
  constexpr CommandSpec kWaiting[] = {{"wait_long", RunMode::kTask, 1}, {"queued_job", RunMode::kTask, 1}};
  CommandTable table(kWaiting);
  std::latch started(1);
  std::latch release(1);
  table.add("wait_long", task_command([&started]() -> boost::asio::awaitable<CommandAnswer> {
              boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
              started.count_down();
              co_await timer.async_wait(boost::asio::use_awaitable);
              co_return nlohmann::json("late");
            }));
  table.add("queued_job", sync_command([&release] { release.wait(); }));
  ASSERT_TRUE(table.check_registrations());
  test::AnswerLog log;
  {
    Runtime runtime(1, 1);
    Dispatcher dispatcher(table, runtime);
    EXPECT_TRUE(dispatcher.invoke_handler(test::make_call("wait_long", nlohmann::json::object(), log)));
    started.wait();
    // The one blocking thread is held, so the second job stays queued.
    EXPECT_TRUE(dispatcher.invoke_handler(test::make_call("queued_job", nlohmann::json::object(), log)));
    EXPECT_TRUE(dispatcher.invoke_handler(test::make_call("queued_job", nlohmann::json::object(), log)));
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release.count_down();
    });
    runtime.stop();
    releaser.join();
  }
  ASSERT_EQ(log.size(), 3u);
  int generic = 0;
  for (const auto& answer : log.answers()) {
    if (!answer && answer.error() == "The command ended without an answer.") ++generic;
  }
  EXPECT_GE(generic, 2);
}

}  // namespace
}  // namespace velto::core
