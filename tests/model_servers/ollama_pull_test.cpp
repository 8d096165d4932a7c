// Model pulls against the Ollama stand-in: line handling across pieces, the
// order of the answers, refused pulls, and cancelling by model name.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/ollama_pull.h"
#include "app/app_state.h"
#include "model_servers/standin_server.h"
#include "support/temp_env.h"

namespace velto::backends {
using namespace velto::app;
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kIncomplete =
    "\". Repo may be incompatible with llama.cpp (try a different GGUF mirror).";

class OllamaPull : public ::testing::Test {
 protected:
  void SetUp() override {
    script_path_ = env_.root() / "ollama-script.json";
    write_script(json::object());
    server_ = std::make_unique<test::StandinServer>(
        "ollama/server.py", std::vector<std::string>{},
        std::map<std::string, std::string>{{"OLLAMA_STANDIN_SCRIPT", script_path_.string()}});
    // Trailing slashes must collapse to one before "api/pull".
    state_.ollama_base.set(server_->base() + "///");
  }

  void write_script(const json& script) { std::ofstream(script_path_) << script.dump(); }

  // Runs one pull and keeps what it relayed.
  core::Status pull(const std::string& name, std::vector<json>* relayed = nullptr) {
    std::mutex mutex;
    return pull_model_stream(state_, name, [&](const json& data) {
      std::lock_guard<std::mutex> hold(mutex);
      if (relayed) relayed->push_back(data);
    });
  }

  test::TempEnv env_;
  std::filesystem::path script_path_;
  std::unique_ptr<test::StandinServer> server_;
  app::AppState state_{app::AppStateInit{}};
};

TEST_F(OllamaPull, StreamsAnswerInThePartsOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<json> relayed;
    std::optional<std::string> error;  // none: success
  };
  const std::vector<Case> cases = {
      {"lines split across pieces, blanks dropped, non-JSON wrapped, last line without a line feed",
       {"{\"status\":\"pulling", " manifest\"}\n\n   \r\nnot json\n", "{\"status\":\"success\"}"},
       {json{{"status", "pulling manifest"}}, json{{"status", "not json"}}, json{{"status", "success"}}},
       std::nullopt},
      {"an error line wins over a later success",
       {"{\"error\":\"file does not exist\"}\n{\"status\":\"success\"}\n"},
       {json{{"error", "file does not exist"}}, json{{"status", "success"}}},
       "ollama: file does not exist"},
      {"an empty stream", {}, {}, "pull did not complete: stream ended at \"no status received" + kIncomplete},
      {"a stream that stops at another status",
       {"{\"status\":\"verifying sha256 digest\",\"total\":5}\n"},
       {json{{"status", "verifying sha256 digest"}, {"total", 5}}},
       "pull did not complete: stream ended at \"verifying sha256 digest" + kIncomplete},
      {"a last non-JSON line becomes the last status",
       {"half a line"},
       {json{{"status", "half a line"}}},
       "pull did not complete: stream ended at \"half a line" + kIncomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_script({{"pull", {{"pieces", c.pieces}, {"gap_ms", 10}}}});
    std::vector<json> relayed;
    auto answer = pull("llama3:8b", &relayed);
    EXPECT_EQ(relayed, c.relayed);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, *c.error);
    } else {
      EXPECT_TRUE(answer) << answer.error().message;
    }
  }
  auto requests = server_->log();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["path"], "/api/pull");
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
            (json{{"name", "llama3:8b"}, {"stream", true}}));
  EXPECT_TRUE(state_.pull_cancels->lock()->empty());
}

TEST_F(OllamaPull, RefusedPullAnswersTheStatusAndBody) {
  write_script({{"pull", {{"status", 404}, {"body", "pull model manifest: file does not exist"}}}});
  auto answer = pull("hf.co/nobody/nothing");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "HTTP 404: pull model manifest: file does not exist");
}

TEST_F(OllamaPull, UnreachableServerAnswersTheSendFailure) {
  state_.ollama_base.set("http://127.0.0.1:9");
  auto answer = pull("llama3");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("pull_model_stream: ")) << answer.error().message;
}

TEST_F(OllamaPull, ProgressPayloadIsATextHoldingModelAndData) {
  json data = {{"status", "downloading"}, {"completed", 10}};
  json event_value = pull_progress_payload("qwen2:0.5b", data);  // what the event carries
  ASSERT_TRUE(event_value.is_string());
  EXPECT_EQ(json::parse(event_value.get<std::string>()), (json{{"model", "qwen2:0.5b"}, {"data", data}}));
}

// A second pull of a name cancels the first; the first one's end must not
// take the second one's registry entry with it, or the cancel below would
// find nothing and the second pull would run on.
TEST_F(OllamaPull, NewerPullOfTheSameNameStaysCancellable) {
  write_script({{"pull", {{"pieces", {"{\"status\":\"pulling manifest\"}\n"}}, {"stall", true}}}});
  cancel_model_pull(state_, "nothing-running");  // changes nothing

  auto first = std::async(std::launch::async, [&] { return pull("llama3"); });
  server_->wait_for_log(1);
  auto second = std::async(std::launch::async, [&] { return pull("llama3"); });
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  auto first_answer = first.get();
  ASSERT_FALSE(first_answer);
  EXPECT_EQ(first_answer.error().message, "cancelled");

  ASSERT_EQ(server_->wait_for_log(2).size(), 2u);
  cancel_model_pull(state_, "llama3");
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "the cancel did not reach the newer pull";
  auto second_answer = second.get();
  ASSERT_FALSE(second_answer);
  EXPECT_EQ(second_answer.error().message, "cancelled");
  EXPECT_TRUE(state_.pull_cancels->lock()->empty());
}

TEST(PullUrl, TrailingSlashesCollapse) {
  EXPECT_EQ(pull_url("http://h:1///"), "http://h:1/api/pull");
  EXPECT_EQ(pull_url(""), "http://localhost:11434/api/pull");
}

}  // namespace
}  // namespace velto::backends
