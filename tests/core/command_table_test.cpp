// The real command table: the transcription of the 301 names, the start-up
// registration check, placeholders and the allocation-free lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <set>

#include "core/command_handler.h"
#include "core/command_table.h"
#include "support/program_table.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "dispatch_fixture.h"

// The replaced operator new below pairs with free(); GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Counts allocations on the thread that turns counting on.
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velto::core {
namespace {

TEST(CommandTableTest, TranscriptionHasTheExpectedShape) {
  auto specs = command_specs();
  ASSERT_EQ(specs.size(), 301u);

  std::set<std::string_view> names;
  std::map<int, std::pair<int, int>> per_subsystem;  // inside, tasks
  int inside = 0;
  for (const auto& spec : specs) {
    EXPECT_TRUE(names.insert(spec.name).second) << "duplicate " << spec.name;
    EXPECT_GE(spec.name.size(), 7u) << spec.name;
    EXPECT_LE(spec.name.size(), 31u) << spec.name;
    EXPECT_TRUE(std::all_of(spec.name.begin(), spec.name.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
        << spec.name;
    auto& counts = per_subsystem[spec.subsystem];
    if (spec.mode == RunMode::kInsideCall) {
      ++inside;
      ++counts.first;
    } else {
      ++counts.second;
    }
  }
  EXPECT_EQ(inside, 96);
  const std::map<int, std::pair<int, int>> expected = {
      {1, {17, 13}}, {2, {11, 16}}, {3, {5, 18}},  {4, {10, 18}}, {6, {15, 24}},
      {7, {3, 1}},   {8, {5, 7}},   {9, {2, 19}},  {10, {4, 19}}, {11, {8, 12}},
      {12, {8, 16}}, {13, {1, 22}}, {14, {1, 13}}, {15, {6, 7}}};
  EXPECT_EQ(per_subsystem, expected);
}

TEST(CommandTableTest, EverySubsystemRegistersEveryNameOnce) {
  app::AppState state{app::AppStateInit{}};
  process::PtyState ptys;
  CommandTable table;
  test::register_program_commands(table, state, ptys);
  EXPECT_TRUE(table.check_registrations()) << table.check_registrations().error().message;
}

SyncHandler answer_ok() {
  return [](CallRecord&& call) { call.responder.ok(nullptr); };
}

TEST(CommandTableTest, StartUpCheckRefusesBrokenRegistrations) {
  struct Case {
    const char* what;
    std::function<void(CommandTable&)> break_it;
    const char* names;
  };
  const Case cases[] = {
      {"unknown name", [](CommandTable& t) { t.add("screen_shot", answer_ok()); }, "screen_shot"},
      {"two handlers",
       [](CommandTable& t) {
         t.add("exit_app", answer_ok());
       },
       "exit_app"},
      {"handler and placeholder",
       [](CommandTable& t) { t.add(placeholder("screenshot")); }, "screenshot"},
      {"coroutine on an inside command",
       [](CommandTable& t) {
         t.add("log_write",
               task_command([]() -> boost::asio::awaitable<void> { co_return; }));
       },
       "log_write"},
  };
  for (const auto& c : cases) {
    app::AppState state{app::AppStateInit{}};
    process::PtyState ptys;
    CommandTable table;
    test::register_program_commands(table, state, ptys);
    c.break_it(table);
    auto status = table.check_registrations();
    ASSERT_FALSE(status) << c.what;
    EXPECT_NE(status.error().message.find(std::string("\"") + c.names + "\""), std::string::npos)
        << c.what << ": " << status.error().message;
  }

  CommandTable missing_one;
  for (const auto& spec : command_specs()) {
    if (spec.name != "pick_folder") missing_one.add(placeholder(spec.name));
  }
  auto status = missing_one.check_registrations();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "The command \"pick_folder\" has no handler and no placeholder.");
}

TEST(CommandTableTest, PlaceholderAnswersItsText) {
  // Every command of the program has its handler now; a table of placeholders
  // alone shows what a command not yet built would answer.
  CommandTable table;
  for (const char* name : {"video_cancel", "install_custom_node"}) table.add(placeholder(name));
  Runtime runtime(1, 1);
  Dispatcher dispatcher(table, runtime);
  for (const char* name : {"video_cancel", "install_custom_node"}) {
    test::AnswerLog log;
    EXPECT_TRUE(dispatcher.invoke_handler(test::make_call(name, {}, log)));
    EXPECT_EQ(log.only_error(), std::string(name) + " is not available in this version yet.");
  }
}

TEST(CommandTableTest, LookupAllocatesNothing) {
  app::AppState state{app::AppStateInit{}};
  process::PtyState ptys;
  CommandTable table;
  test::register_program_commands(table, state, ptys);
  const std::string probes[] = {"exit_app", "computer_session_set_autonomous", "Exit_app",
                                "exit_ap", "", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
                                "video_install_model_status"};
  size_t found = 0;
  allocations = 0;
  counting = true;
  for (int round = 0; round < 1000; ++round) {
    for (const auto& name : probes) found += table.find(name) != nullptr;
  }
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(found, 3000u);
  for (const auto& spec : command_specs()) {
    const auto* entry = table.find(spec.name);
    ASSERT_NE(entry, nullptr) << spec.name;
    EXPECT_EQ(entry->spec, &spec);
  }
}

TEST(CommandTableDeathTest, DroppingAResponderUnansweredIsReported) {
  EXPECT_DEATH(
      {
        Responder responder([](CommandAnswer) {});
        (void)responder;
      },
      "dropped its responder");
}

}  // namespace
}  // namespace velto::core
