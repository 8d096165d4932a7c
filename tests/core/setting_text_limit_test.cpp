// Settings that hold a host, a path or a name, called as the page calls them
// (the real command table and the dispatcher): a value over the bound is
// refused with one sentence, and neither the running state nor config.json
// changes; a value at the bound is judged by the command's own rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/setting_text.h"
#include "support/program_table.h"
#include "support/temp_env.h"
#include "dispatch_fixture.h"

namespace velto::core {
using namespace velto::app;
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SettingTextLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(config_json_path().parent_path());
    std::ofstream(config_json_path()) << R"({"comfyui_host": "studio", "ollama_base": "http://127.0.0.1:9"})";
  }
  void TearDown() override { runtime.stop(); }

  CommandAnswer call(const std::string& name, json args) {
    test::AnswerLog log;
    auto record = test::make_call(name, std::move(args), log);
    dispatch_call(dispatcher, std::move(record));
    EXPECT_TRUE(log.wait_for(1)) << name << " did not answer";
    auto answers = log.answers();
    return answers.empty() ? CommandAnswer(std::unexpected(std::string("no answer"))) : answers[0];
  }

  // What the settings commands may change in memory.
  std::string held() {
    std::string out = state.ollama_base.snapshot() + "|" + state.comfyui_host.snapshot() + "|" +
                      state.comfyui_path->snapshot().value_or("-") + "|";
    for (const auto& host : state.registered_hosts.snapshot()) out += host + ",";
    return out;
  }

  static AppStateInit quiet() {
    AppStateInit init;
    init.comfyui_host = "studio";
    init.ollama_base = "http://127.0.0.1:9";
    return init;
  }

  test::TempEnv env;
  AppState state{quiet()};
  test::ProgramTable program{state};
  CommandTable& table = program.table;
  Runtime runtime{1, 2};
  Dispatcher dispatcher{table, runtime};
};

TEST_F(SettingTextLimit, ValuesOverTheBoundAreRefusedAndNothingIsSaved) {
  struct Row {
    const char* command;
    const char* key;
    const char* what;
  };
  const Row rows[] = {
      {"set_ollama_host", "host", "The Ollama host"},
      {"set_comfyui_host", "host", "The ComfyUI host"},
      {"set_comfyui_path", "path", "The ComfyUI folder"},
      {"set_runtime_folder", "path", "The runtime folder"},
      {"sync_custom_model_paths", "dir", "The model folder"},
      {"register_openai_host", "host", "The host"},
  };
  const std::string before_file = read_file(config_json_path());
  const std::string before_state = held();
  for (const auto& row : rows) {
    // The reported case, a 15 MiB Ollama host, once; one byte over the bound everywhere.
    std::vector<size_t> sizes = {kMaxSettingTextBytes + 1};
    if (std::string(row.command) == "set_ollama_host") sizes.push_back(size_t{15} << 20);
    for (size_t size : sizes) {
      // A value that would pass every other rule of the command, but for its length.
      std::string value = std::string(row.key) == "host" ? std::string(size, 'a') : "/" + std::string(size - 1, 'a');
      auto answer = call(row.command, {{row.key, value}});
      ASSERT_FALSE(answer) << row.command << " took " << size << " bytes";
      EXPECT_EQ(answer.error(), std::string(row.what) + " is longer than 4096 bytes, so it was not saved.");
      EXPECT_EQ(held(), before_state) << row.command;
      EXPECT_EQ(read_file(config_json_path()), before_file) << row.command;
    }
  }
}

TEST_F(SettingTextLimit, HostsAtTheBoundAreSaved) {
  const std::string host(kMaxSettingTextBytes, 'a');
  ASSERT_TRUE(call("set_ollama_host", {{"host", host}}));
  EXPECT_EQ(state.ollama_base.snapshot(), "http://" + host);
  ASSERT_TRUE(call("set_comfyui_host", {{"host", host}}));
  EXPECT_EQ(state.comfyui_host.snapshot(), host);
  ASSERT_TRUE(call("register_openai_host", {{"host", host}}));
  EXPECT_TRUE(state.registered_hosts.snapshot().contains(host));
  auto saved = json::parse(read_file(config_json_path()));
  EXPECT_EQ(saved["ollama_base"], "http://" + host);
  EXPECT_EQ(saved["comfyui_host"], host);
}

}  // namespace
}  // namespace velto::core
