// A local API test world: three OpenAI-style stand-ins (the engine lane in
// engine mode, whose model routes want the engine's key; Ollama; LM Studio),
// an AppState, the runtime and the real command table, and helpers to call
// the commands and the server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.h"
#include "core/command_table.h"
#include "support/program_table.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "engine/engine_key.h"
#include "support/http_get.h"
#include "support/openai_standin.h"
#include "support/temp_env.h"
#include "../core/dispatch_fixture.h"

namespace velto::backends::local_api::test {
using namespace velto::app;

using nlohmann::json;
using velto::test::OpenAiStandin;

inline constexpr const char* kToken = "sesame-token";

struct Standins {
  OpenAiStandin engine{"127.0.0.1", {"--models", "qwen3-8b.gguf", "--key", engine::engine_api_key()}};
  OpenAiStandin ollama{"127.0.0.1", {"--models", "llama3.2:latest,shared-model"}};
  OpenAiStandin lmstudio{"127.0.0.1", {"--models", "shared-model,org/mistral-7b"}};

  json upstreams() const {
    return json::array({json::array({"kh", engine.url("/v1")}), json::array({"ollama", ollama.url("/v1")}),
                        {{"lane_prefix", "lmstudio"}, {"base", lmstudio.url("/v1/")}}});
  }
};

inline app::AppStateInit quiet_init() {
  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  init.comfyui_host = "";
  return init;
}

class LocalApiTest : public ::testing::Test {
 protected:
  static Standins& standins() {
    static Standins instance;
    return instance;
  }

  void TearDown() override {
    call("stop_local_api", json::object());
    runtime.stop();
  }

  // Calls a command through the dispatcher; the answer or the error text.
  core::CommandAnswer call(const std::string& name, json args) {
    velto::test::AnswerLog log;
    auto record = velto::test::make_call(name, std::move(args), log);
    core::dispatch_call(dispatcher, std::move(record));
    EXPECT_TRUE(log.wait_for(1)) << name << " did not answer";
    auto answers = log.answers();
    if (answers.empty()) return std::unexpected(std::string("no answer"));
    return answers[0];
  }

  // Starts the server on a free loopback port with the three stand-ins.
  uint16_t start(json extra = json::object()) {
    json args = {{"port", 0}, {"token", kToken}, {"upstreams", standins().upstreams()}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    auto answer = call("start_local_api", args);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    if (!answer) return 0;
    std::string address = (*answer)["address"];
    return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  }

  velto::test::HttpReply request(const std::string& method, const std::string& target, const std::string& body = {},
                                 std::map<std::string, std::string> headers = {}) {
    if (!headers.contains("authorization") && !headers.contains("x-api-key")) {
      headers["authorization"] = std::string("Bearer ") + kToken;
    }
    if (!body.empty() && !headers.contains("content-type")) headers["content-type"] = "application/json";
    return velto::test::http_request(port, method, target, headers, body);
  }
  json post_json(const std::string& target, const json& body, int expected_status = 200) {
    auto reply = request("POST", target, body.dump());
    EXPECT_EQ(reply.status, expected_status) << target << " " << body.dump() << " → " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }
  json usage() { return *call("local_api_usage", json::object()); }

  velto::test::TempEnv env;
  app::AppState state{quiet_init()};
  core::Runtime runtime{3, 4};
  velto::test::ProgramTable program{state};
  core::Dispatcher dispatcher{program.table, runtime};
  uint16_t port = 0;
};

}  // namespace velto::backends::local_api::test
