// The backend's side of the MLX image server: the diagnosis of a server that
// ended, the shared token file, status and unload against loopback servers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "image/mlx_commands.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"
#include "process/spawn.h"
#include "support/canned_server.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint16_t kPort = 47712;
const std::string kIncompleteFastapi =
    "The image engine is incomplete (missing package: fastapi). Set it up again in the Model Manager.";

TEST(MlxServerExit, ChoosesTheFirstMatchingReason) {
  struct Case {
    const char* name;
    std::string log;
    int code;
    std::string message;
    bool drops_requirements;
  };
  const std::string long_line(400, 'x');
  const Case cases[] = {
      {"missing package fatal line", "starting\nKH_MLX_FATAL: missing package: fastapi\n", 4, kIncompleteFastapi, true},
      {"import error wins over a later fatal line",
       "Traceback\nModuleNotFoundError: No module named 'torch'\nKH_MLX_FATAL: boom\n", 1,
       "The image engine is incomplete (ModuleNotFoundError: No module named 'torch'). Set it up again in the Model "
       "Manager.",
       true},
      {"port in use", "ERROR: [Errno 98] error while attempting to bind: address already in use\n", 1,
       "The image engine could not start because port 47712 is used by another program. Quit that program, then try "
       "again.",
       false},
      {"the last fatal line", "KH_MLX_FATAL: first\nKH_MLX_FATAL: second\nafter\n", 1,
       "The image engine stopped: second", false},
      {"the last line", "  one  \n\n  two  \n\n", 2, "The image engine stopped: two", false},
      {"a long line is cut", long_line, 1, "The image engine stopped: " + std::string(300, 'x') + "…", false},
      {"nothing", "\n \n", 1, "The image engine stopped with exit code 1 and no message.", false},
  };
  for (const Case& c : cases) {
    ExitDiagnosis diagnosis = diagnose_mlx_server_exit(c.log, c.code, kPort);
    EXPECT_EQ(diagnosis.message, c.message) << c.name;
    EXPECT_EQ(diagnosis.requirements_dropped, c.drops_requirements) << c.name;
  }
}

TEST(MlxServerExit, CutsAtACharacterBoundary) {
  // 199 ASCII bytes, then a two-byte character straddling the limit.
  const std::string text = std::string(199, 'a') + "é" + "tail";
  EXPECT_EQ(cut_text(text, 200), std::string(199, 'a') + "…");
  EXPECT_EQ(cut_text("short", 200), "short");
}

class MlxServerSlotTest : public ::testing::Test {
 protected:
  // A real child that writes `output` to the log (appending) and exits.
  void start_child(const std::string& shell) {
    // This run's part of the log starts where the log ends before the child
    // can write to it.
    const uint64_t run_offset = offset();
    process::ChildCommand command("/bin/sh");
    command.arg("-c").arg(shell);
    auto child = process::spawn_child(command);
    ASSERT_TRUE(child) << child.error().message;
    MlxServerRun run{std::move(*child), log, run_offset, engine};
    std::lock_guard hold(slot.mutex);
    store_mlx_server_child_locked(slot, std::move(run));
  }
  uint64_t offset() const { return fs::exists(log) ? fs::file_size(log) : 0; }
  std::optional<std::string> wait_for_reason() {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (auto reason = mlx_server_start_error(slot, kPort)) return reason;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  fs::path engine = test::make_temp_dir("mlx-engine");
  fs::path log = engine / "server.log";
  MlxServerSlot slot;
};

TEST_F(MlxServerSlotTest, ReadsOnlyThisRunsPartOfTheLog) {
  std::ofstream(log) << "KH_MLX_FATAL: an earlier run\n";
  start_child("exit 1");
  EXPECT_EQ(wait_for_reason(), "The image engine stopped with exit code 1 and no message.");
  std::lock_guard hold(slot.mutex);
  EXPECT_FALSE(slot.child.has_value());
}

TEST_F(MlxServerSlotTest, AMissingPackageDropsTheRequirementsAndASignalReadsAsItsCode) {
  std::ofstream(engine / "requirements.txt") << ENGINE_REQUIREMENTS;
  start_child("printf 'KH_MLX_FATAL: missing package: fastapi\\n\\377\\n' >> '" + log.string() + "'; exit 4");
  EXPECT_EQ(wait_for_reason(), kIncompleteFastapi);
  EXPECT_FALSE(fs::exists(engine / "requirements.txt"));

  start_child("kill -9 $$");
  EXPECT_EQ(wait_for_reason(), "The image engine stopped with exit code 137 and no message.");
}

TEST_F(MlxServerSlotTest, StoppingKillsTheOwnedChildAndClearsTheReason) {
  start_child("exit 3");
  ASSERT_TRUE(wait_for_reason());
  start_child("sleep 60");
  const pid_t pid = [&] {
    std::lock_guard hold(slot.mutex);
    return slot.child->pid();
  }();
  EXPECT_EQ(mlx_server_start_error(slot, kPort), std::nullopt);  // storing cleared the old reason
  stop_mlx_server(slot);
  EXPECT_NE(::kill(pid, 0), 0);
  std::lock_guard hold(slot.mutex);
  EXPECT_FALSE(slot.child.has_value());
  EXPECT_FALSE(slot.last_start_error.has_value());
}

TEST(MlxServerToken, MadeOnceWithOwnerOnlyAccess) {
  const fs::path engine = test::make_temp_dir("mlx-token");
  auto first = ensure_mlx_server_token(engine);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat((engine / "server.token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ensure_mlx_server_token(engine).value(), *first);
  EXPECT_EQ(mlx_server_token(engine), *first);
  fs::remove_all(engine);
}

class MlxCommandsTest : public ::testing::Test {
 protected:
  ImageMembers members() {
    ImageMembers m;
    m.hf_token = core::make_shared_guarded(std::optional<std::string>{});
    m.server = &slot;
    m.engine_install = core::new_install_slot();
    m.model_install = core::new_install_slot();
    m.mlx_port = test::unused_loopback_port();
    return m;
  }
  test::TempEnv env;
  MlxServerSlot slot;
};

TEST_F(MlxCommandsTest, WithoutTheMacEnginesStartAndSetUpRefuseAndStatusSaysWhy) {
  const ImageMembers m = members();
  EXPECT_EQ(mlx_start(m).error().message, "The MLX image engine runs on macOS only.");
  EXPECT_EQ(install_mlx_diffusion(m).error().message, "The MLX image engine runs on macOS only.");
  EXPECT_FALSE(fs::exists(mlx_image_engine_dir()));

  const nlohmann::ordered_json status = mlx_status(m);
  const std::vector<std::string> keys{"installed", "broken",     "appleSilicon", "unsupported", "running",
                                      "startError", "port",      "venv",         "modelLoaded", "modelRepo",
                                      "idleSeconds", "mfluxInstalled", "mfluxVersion"};
  std::vector<std::string> seen;
  for (const auto& [key, value] : status.items()) seen.push_back(key);
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(status["unsupported"], "The MLX image engine runs on macOS only.");
  EXPECT_EQ(status["appleSilicon"], false);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["venv"], (core::app_data_dir() / "mlx/venv/bin/python").string());
  EXPECT_EQ(status["mfluxVersion"], "0.22.0");

  EXPECT_EQ(install_mlx_diffusion_status(m).dump(),
            R"({"status":"idle","logs":[],"download_progress":0,"download_total":0,"download_speed":0,"error":null})");
}

TEST_F(MlxCommandsTest, UnloadWithNothingOnThePortSendsNoRequest) {
  auto answer = mlx_unload(members());
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (nlohmann::json{{"ok", true}, {"was_loaded", false}, {"running", false}}));
}

std::string reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(MlxCommandsTest, StatusAndUnloadCarryTheServersToken) {
  auto token = ensure_mlx_server_token(mlx_image_engine_dir());
  ASSERT_TRUE(token);
  const std::string expected = "Authorization: Bearer " + *token;
  test::CannedServer server([&](const std::string& head) {
    if (head.find(expected) == std::string::npos) return reply(401, R"({"detail":"unauthorized"})");
    if (head.starts_with("POST /unload")) return reply(200, R"({"ok":true,"was_loaded":true})");
    return reply(200, R"({"model_loaded":true,"model_repo":"stabilityai/sd-turbo","idle_seconds":3,"idle_unload_seconds":600})");
  });
  ImageMembers m = members();
  m.mlx_port = server.port();
  const auto status = mlx_status(m);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["modelLoaded"], true);
  EXPECT_EQ(status["modelRepo"], "stabilityai/sd-turbo");
  EXPECT_EQ(status["idleSeconds"], 3);
  EXPECT_EQ(*mlx_unload(m), (nlohmann::json{{"ok", true}, {"was_loaded", true}, {"running", true}}));
}

TEST_F(MlxCommandsTest, AReplyThatIsNotAnObjectLeavesTheModelFieldsEmpty) {
  test::CannedServer server([](const std::string&) { return reply(200, "[1,2]"); });
  ImageMembers m = members();
  m.mlx_port = server.port();
  const auto status = mlx_status(m);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["modelLoaded"], false);
  EXPECT_TRUE(status["modelRepo"].is_null());
  EXPECT_TRUE(status["idleSeconds"].is_null());
  EXPECT_EQ(*mlx_unload(m), (nlohmann::json{{"ok", true}, {"was_loaded", false}, {"running", true}}));
}

}  // namespace
}  // namespace velto::image
