// A proxy test world: an AppState whose Ollama and ComfyUI hosts point at
// nothing, the OpenAI stand-in on 127.0.0.1, and a recording channel.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "backends/proxy_commands.h"
#include "app/app_state.h"
#include "support/openai_standin.h"
#include "support/temp_env.h"

namespace velto::backends::test {
using namespace velto::app;

inline app::AppStateInit quiet_init() {
  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  init.comfyui_host = "";
  return init;
}

// Records every message; refuses from message `refuse_from` on (0: never).
struct RecordingChannel {
  std::mutex mutex;
  std::vector<std::string> messages;
  size_t refuse_from = 0;

  ChunkChannel channel() {
    return [this](std::string_view bytes) {
      std::lock_guard<std::mutex> hold(mutex);
      if (refuse_from != 0 && messages.size() + 1 >= refuse_from) return false;
      messages.emplace_back(bytes);
      return true;
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> hold(mutex);
    return messages;
  }
};

class ProxyFixture : public ::testing::Test {
 protected:
  static velto::test::OpenAiStandin& server() {
    static velto::test::OpenAiStandin instance;
    return instance;
  }
  velto::test::TempEnv env;
  app::AppState state{quiet_init()};
};

}  // namespace velto::backends::test
