// The engine key: handed to every engine through its environment only, the
// same one that engine_key_for answers, never in a log line, file or argument.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "core/sha256.h"
#include "engine/embed_server.h"
#include "engine/engine_key.h"
#include "engine/engine_start.h"
#include "engine_fixture.h"
#include "support/child_process.h"

namespace velto::test {
namespace {

using nlohmann::json;

class EngineKey : public EngineTest {};

TEST_F(EngineKey, EnginesGetTheKeyThatEngineKeyForAnswersAndNothingWritesIt) {
  EXPECT_EQ(engine::engine_key_for(*state, "http://127.0.0.1:8127/health"), nullptr);
  auto model = make_model("a.gguf");
  auto embed_model = make_model("e.gguf");
  ASSERT_TRUE(engine::start_engine_with_model(*state, model.string(), std::nullopt, std::nullopt));
  ASSERT_TRUE(engine::start_embed_server(*state, embed_model.string(), std::nullopt));

  auto key = engine::engine_key_for(*state, "http://localhost:8127/v1/chat/completions");
  ASSERT_TRUE(key.is_string());
  EXPECT_EQ(engine::engine_key_for(*state, "http://[::1]:8128/v1/embeddings"), key);
  EXPECT_EQ(engine::engine_key_for(*state, "http://127.0.0.1:8129/"), nullptr);
  const std::string text = key.get<std::string>();
  for (const auto& launch : launches(model)) {
    EXPECT_TRUE(launch["key_present"]);
    EXPECT_EQ(launch["key_sha256"], core::sha256_hex(text));
    EXPECT_EQ(launch["argv"].dump().find(text), std::string::npos);
  }
  EXPECT_EQ(launches(embed_model)[0]["key_sha256"], core::sha256_hex(text));
  for (const auto& request : requests(model)) EXPECT_TRUE(request["auth_ok"]) << request["path"];

  for (const auto& event : all_logged()) {
    EXPECT_EQ(event.message.find(text), std::string::npos);
    EXPECT_EQ(event.fields.dump().find(text), std::string::npos) << event.message;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content.find(text), std::string::npos) << entry.path();
  }
}

// Run by the test below in a process of its own.
TEST(EngineKeyProcess, PrintsItsKeyHash) {
  if (std::getenv("VELTO_PRINT_ENGINE_KEY") == nullptr) GTEST_SKIP() << "only run as a child";
  std::cout << "engine key sha256: " << core::sha256_hex(engine::engine_api_key()) << std::endl;
}

TEST(EngineKeyProcess, EveryProcessMakesItsOwnKey) {
  auto hash_of_a_new_process = [] {
    ChildProcess child({"/proc/self/exe", "--gtest_filter=EngineKeyProcess.PrintsItsKeyHash"},
                       {{"VELTO_PRINT_ENGINE_KEY", "1"}});
    auto line = child.wait_for_line("engine key sha256: ", std::chrono::seconds(20));
    child.wait_exit(std::chrono::seconds(20));
    return line.value_or("");
  };
  auto first = hash_of_a_new_process();
  auto second = hash_of_a_new_process();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find(core::sha256_hex(engine::engine_api_key())), std::string::npos);
}

}  // namespace
}  // namespace velto::test
