// Shared pieces of the model-file tests: a private environment whose Velto AI
// folder is known, file helpers, an engine record for a real child, and a way
// to run a test body as an unprivileged user (permission errors do not arise
// for root).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_state.h"
#include "process/spawn.h"
#include "support/temp_env.h"

namespace velto::test {
using namespace velto::app;

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class ModelsEnv : public ::testing::Test {
 protected:
  ModelsEnv() {
    env.set("APPDATA", std::nullopt);
    ::chmod(env.root().c_str(), 0755);
  }
  fs::path velto_dir() const { return env.data_home() / "Velto AI"; }
  fs::path models_dir() const { return velto_dir() / "models"; }

  // Puts a record of a real (sleeping) child into the engine slot.
  void load_engine(const std::string& model_path, std::vector<std::string> args = {}) {
    process::ChildCommand sleeper("sleep");
    sleeper.arg("30");
    auto child = process::spawn_child(sleeper);
    ASSERT_TRUE(child.has_value());
    engine::EngineServer record;
    record.child = std::move(*child);
    record.model_path = model_path;
    record.args = std::move(args);
    state.engine_server.set(std::move(record));
  }

  ~ModelsEnv() override {
    auto engine = state.engine_server.lock();
    if (engine->has_value()) {
      (void)(*engine)->child.kill();
      (void)(*engine)->child.wait();
    }
  }

  TempEnv env;
  app::AppState state{app::AppStateInit{}};
};

// When this process is root, runs the current test again in a child as user
// and group 65534 and answers false (the child did the work and the result is
// checked here); otherwise answers true: do the work in this process.
inline bool do_here_unprivileged() {
  if (::geteuid() != 0) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups '" + exe +
                        "' --gtest_filter='" + info->test_suite_name() + "." + info->name() + "'";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "unprivileged run failed";
  return false;
}

}  // namespace velto::test
