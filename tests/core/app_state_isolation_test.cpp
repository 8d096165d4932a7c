// Two application states in one process, each with the program's whole
// command table, share no run state: what one state's commands, runs and
// installers record is invisible to the other, and releasing one stops only
// its own children.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/media_busy.h"
#include "comfy/accel_plan.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "core/spawn_helper.h"
#include "dispatch_fixture.h"
#include "support/program_table.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One application state with its command table and a dispatcher over it.
struct Program {
  Program() { dispatcher.emplace(program.table, runtime); }
  ~Program() {
    dispatcher.reset();
    runtime.stop();
  }

  json call(const std::string& name, json args) {
    test::AnswerLog log;
    dispatch_call(*dispatcher, test::make_call(name, std::move(args), log));
    EXPECT_TRUE(log.wait_for(1)) << name << " did not answer";
    auto answers = log.answers();
    if (answers.empty() || !answers[0]) return json();
    return json::parse(answers[0]->dump());
  }

  AppState state{AppStateInit{}};
  test::ProgramTable program{state};
  Runtime runtime{1, 2};
  std::optional<Dispatcher> dispatcher;
};

TEST(AppStateIsolation, TwoStatesInOneProcessShareNoRunState) {
  test::TempEnv env;
  auto first = std::make_unique<Program>();
  auto second = std::make_unique<Program>();

  // A setting changed through the first table stays with the first state.
  ::testing::internal::CaptureStdout();
  first->call("set_comfy_gpu_mode", {{"mode", "cpu"}});
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(first->call("get_comfy_gpu_status", json::object())["mode"], "cpu");
  EXPECT_EQ(second->call("get_comfy_gpu_status", json::object())["mode"], "auto");

  // A probe answer cached for the first state is not the second's.
  first->state.flash_attn_cache.lock()->insert_or_assign("/opt/python3", true);
  EXPECT_TRUE(comfy::probe_flash_attn(first->state, "/opt/python3"));
  EXPECT_TRUE(second->state.flash_attn_cache.lock()->empty());

  // Runs and installer children recorded in the first state.
  auto server = test::spawn_sleeper();
  auto music = test::spawn_sleeper();
  auto train = test::spawn_sleeper();
  auto installer = test::spawn_sleeper();
  SubsystemRuns& runs = first->state.subsystem_runs;
  runs.mlx_image.server.child = std::move(server.handle);
  auto music_child = std::move(music.handle);
  {
    std::lock_guard hold(runs.music.run.child_mutex);
    runs.music.run.child_running = true;
    runs.music.run.child_pid = static_cast<uint32_t>(music.pid);
  }
  runs.mlx_train.run.child = static_cast<uint32_t>(train.pid);
  image::register_server_run(runs.mlx_image.server_runs, std::nullopt);
  runs.installers.register_install_child(static_cast<uint32_t>(installer.pid));
  begin_install(first->state.music_install);

  SubsystemRuns& other = second->state.subsystem_runs;
  EXPECT_TRUE(image_engine_busy(runs.mlx_image));
  EXPECT_TRUE(music_busy(runs.music));
  EXPECT_FALSE(image_engine_busy(other.mlx_image));
  EXPECT_FALSE(music_busy(other.music));
  EXPECT_FALSE(other.mlx_train.run.child.has_value());
  EXPECT_TRUE(other.installers.installer_child_ids().empty());
  EXPECT_EQ(install_snapshot(*first->state.music_install.status).status, "installing");
  EXPECT_NE(install_snapshot(*second->state.music_install.status).status, "installing");

  // Releasing the second state stops nothing of the first.
  ::testing::internal::CaptureStdout();
  second.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  for (pid_t pid : {server.pid, music.pid, train.pid, installer.pid}) {
    EXPECT_EQ(::kill(pid, 0), 0) << pid << " was stopped by the other state";
  }

  // Releasing the first stops its own.
  ::testing::internal::CaptureStdout();
  first.reset();
  (void)::testing::internal::GetCapturedStdout();
  for (pid_t pid : {server.pid, music.pid, train.pid, installer.pid}) EXPECT_TRUE(test::wait_gone(pid)) << pid;
  (void)installer.handle.wait();
}

}  // namespace
}  // namespace velto::core
