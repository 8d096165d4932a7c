// The media command wrappers: the `args` rule, the answer of a body that
// throws, and the two engine locks (waited for by installs and removals, tried
// once by the video start).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <regex>
#include <stdexcept>
#include <thread>

#include "../core/dispatch_fixture.h"
#include "media/command_layer.h"
#include "media/commands.h"

namespace velto::media {
namespace {

using nlohmann::json;
using test::AnswerLog;
using test::make_call;

SharedMembers members() { return std::make_shared<const MediaMembers>(); }

// A body that answers what it was given.
json echo(const MediaMembers&, const json& args) { return json{{"got", args}}; }

TEST(MediaCommandLayer, ArgsIsRequiredAndReachesTheBodyUnchanged) {
  for (const char* mode : {"blocking", "call", "video"}) {
    auto handler = std::string(mode) == "blocking" ? blocking_command(members(), nullptr, &echo)
                   : std::string(mode) == "call"   ? call_command(members(), &echo)
                                                   : video_start_command(members(), &echo);
    SCOPED_TRACE(mode);
    {
      AnswerLog log;
      handler(make_call("mlx_music_status", json::object(), log));
      EXPECT_EQ(log.only_error(),
                "invalid args `args` for command `mlx_music_status`: command mlx_music_status missing required key args");
    }
    for (const json& value : {json(nullptr), json(5), json::array({1, "a"}), json("text"), json(true),
                              json{{"k", 1}}}) {
      AnswerLog log;
      handler(make_call("mlx_music_status", json{{"args", value}, {"other", 1}}, log));
      auto answers = log.answers();
      ASSERT_EQ(answers.size(), 1u);
      ASSERT_TRUE(answers[0]) << answers[0].error();
      EXPECT_EQ(json::parse(answers[0]->dump()), (json{{"got", value}}));
    }
  }
}

TEST(MediaCommandLayer, ThrowingBodyAnswersTheUnfinishedTextAndReleasesItsLock) {
  const std::regex with_message(
      R"(The command did not run to its end: task [0-9]+ panicked with message "boom \\"x\\"")");
  const std::regex without_message(R"(The command did not run to its end: task [0-9]+ panicked)");
  auto throws_text = [](const MediaMembers&, const json&) -> json { throw std::runtime_error("boom \"x\""); };
  auto throws_other = [](const MediaMembers&, const json&) -> json { throw 7; };

  AnswerLog first;
  blocking_command(members(), &video_lock(), throws_text)(make_call("video_install_model", {{"args", {}}}, first));
  EXPECT_TRUE(std::regex_match(first.only_error(), with_message)) << first.only_error();

  AnswerLog second;
  video_start_command(members(), throws_other)(make_call("video_generate", {{"args", {}}}, second));
  EXPECT_TRUE(std::regex_match(second.only_error(), without_message)) << second.only_error();

  // Both lock takers still get video_lock.
  AnswerLog install, start;
  blocking_command(members(), &video_lock(), &echo)(make_call("video_install_model", {{"args", 1}}, install));
  video_start_command(members(), &echo)(make_call("video_generate", {{"args", 2}}, start));
  ASSERT_EQ(install.size(), 1u);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_TRUE(install.answers()[0]);
  EXPECT_TRUE(start.answers()[0]);
}

TEST(MediaCommandLayer, VideoStartIsRefusedWhileARemovalHoldsTheLock) {
  std::latch entered(1);
  std::latch release(1);
  std::atomic<int> starts{0};
  auto removal = [&](const MediaMembers&, const json&) {
    entered.count_down();
    release.wait();
    return json{{"ok", true}};
  };
  auto start_body = [&](const MediaMembers&, const json&) {
    ++starts;
    return json{{"jobId", "x"}};
  };
  AnswerLog removal_log;
  std::thread remover([&] {
    blocking_command(members(), &video_lock(), removal)(make_call("video_delete_model", {{"args", {}}}, removal_log));
  });
  entered.wait();
  AnswerLog refused;
  video_start_command(members(), start_body)(make_call("video_generate", {{"args", {}}}, refused));
  EXPECT_EQ(refused.only_error(), kVideoLockBusyText);
  EXPECT_EQ(starts.load(), 0);

  release.count_down();
  remover.join();
  AnswerLog proceeds;
  video_start_command(members(), start_body)(make_call("video_generate", {{"args", {}}}, proceeds));
  ASSERT_EQ(proceeds.size(), 1u);
  EXPECT_TRUE(proceeds.answers()[0]);
  EXPECT_EQ(starts.load(), 1);
}

TEST(MediaCommandLayer, TwoInstallsUnderOneLockRunOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::latch both_started(2);
  auto install = [&](const MediaMembers&, const json&) {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
    return json{{"status", "installing"}};
  };
  auto handler = blocking_command(members(), &music_lock(), install);
  AnswerLog log;
  std::thread a([&] {
    both_started.arrive_and_wait();
    handler(make_call("mlx_music_install", {{"args", {}}}, log));
  });
  std::thread b([&] {
    both_started.arrive_and_wait();
    handler(make_call("mlx_music_install", {{"args", {}}}, log));
  });
  a.join();
  b.join();
  ASSERT_EQ(log.size(), 2u);
  for (auto& answer : log.answers()) EXPECT_TRUE(answer);
  EXPECT_EQ(most.load(), 1);
}

TEST(MediaCommandLayer, ReadMediaFileTakesAStringPathOutsideArgs) {
  core::CommandTable table;
  register_commands(table, MediaMembers{});
  const auto* entry = table.find("read_media_file");
  ASSERT_NE(entry, nullptr);
  auto& handler = std::get<core::SyncHandler>(entry->handler);
  struct Case {
    json arguments;
    const char* text;
  };
  const Case cases[] = {
      {{{"path", 5}},
       "invalid args `path` for command `read_media_file`: invalid type: integer `5`, expected a string"},
      {{{"args", {{"path", "/x"}}}},
       "invalid args `path` for command `read_media_file`: command read_media_file missing required key path"},
  };
  for (const Case& c : cases) {
    AnswerLog log;
    handler(make_call("read_media_file", c.arguments, log));
    EXPECT_EQ(log.only_error(), c.text);
  }
}

}  // namespace
}  // namespace velto::media
