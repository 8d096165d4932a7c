// The Ollama library search (against the Ollama stand-in's "/search") and the
// ComfyUI upload (against the upload receiver), both over real loopback HTTP.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "backends/comfy_upload.h"
#include "backends/ollama_search.h"
#include "app/app_state.h"
#include "model_servers/standin_server.h"
#include "support/temp_env.h"

namespace velto::backends {
using namespace velto::app;
namespace {

using nlohmann::json;

TEST(PercentEncodeQuery, KeepsUnreservedAndEscapesUtf8BytesInUpperCase) {
  EXPECT_EQ(percent_encode_query("llama 3.1-q4_K~M"), "llama%203.1-q4_K~M");
  EXPECT_EQ(percent_encode_query("Größe/ü&x=1"), "Gr%C3%B6%C3%9Fe%2F%C3%BC%26x%3D1");
  EXPECT_EQ(percent_encode_query(""), "");
}

class OllamaSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    script_path_ = env_.root() / "ollama-script.json";
    server_ = std::make_unique<test::StandinServer>(
        "ollama/server.py", std::vector<std::string>{},
        std::map<std::string, std::string>{{"OLLAMA_STANDIN_SCRIPT", script_path_.string()}});
    env_.set("KH_OLLAMA_LIBRARY_URL", server_->base());
  }
  void answer_with(int status, const std::string& body, const std::string& type) {
    std::ofstream(script_path_) << json{{"search", {{"status", status}, {"body", body}, {"type", type}}}}.dump();
  }

  test::TempEnv env_;
  std::filesystem::path script_path_;
  std::unique_ptr<test::StandinServer> server_;
};

TEST_F(OllamaSearch, JsonPassesThroughWhateverTheStatusAndOtherTextIsNoModels) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    json expected;
  };
  const std::vector<Case> cases = {
      {200, R"({"models":[{"name":"llama3"}]})", "application/json", json::parse(R"({"models":[{"name":"llama3"}]})")},
      {500, R"({"error":"internal"})", "application/json", json{{"error", "internal"}}},
      {502, "<html><body>Bad gateway</body></html>", "text/html", json{{"models", json::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer_with(c.status, c.body, c.type);
    auto answer = ollama_search("llama");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST_F(OllamaSearch, QueryIsSentPercentEncoded) {
  answer_with(200, "{}", "application/json");
  ASSERT_TRUE(ollama_search("qwen coder ü"));
  ASSERT_TRUE(ollama_search(""));
  auto log = server_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/search");
  EXPECT_EQ(log[0]["query"], "q=qwen%20coder%20%C3%BC&p=1");
  EXPECT_EQ(log[1]["query"], "q=&p=1");
}

TEST_F(OllamaSearch, UnreachableLibraryAnswersTheTransportFailure) {
  env_.set("KH_OLLAMA_LIBRARY_URL", "http://127.0.0.1:9");
  auto answer = ollama_search("x");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("Ollama search: ")) << answer.error().message;
}

class ComfyUpload : public ::testing::Test {
 protected:
  std::string at(const std::string& path) { return receiver_.url(path); }
  core::Result<std::string> upload(const std::string& url, std::vector<uint8_t> bytes,
                                     std::optional<std::string> type = std::nullopt) {
    return comfy_upload_image(state_, {url, "photo.png", std::move(type), std::move(bytes)});
  }

  test::TempEnv env_;
  app::AppState state_{[] {
    app::AppStateInit init;
    init.ollama_base = "http://127.0.0.1:9";
    init.comfyui_host = "";
    return init;
  }()};
  test::StandinServer receiver_{"comfyui/upload_receiver.py"};
};

TEST_F(ComfyUpload, SendsTheImageAndOverwriteParts) {
  auto answer = upload(at("/upload/image"), {0x89, 'P', 'N', 'G'}, "image/webp");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(json::parse(*answer)["name"], "photo.png");
  auto parts = receiver_.log().at(0)["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["name"], "image");
  EXPECT_EQ(parts[0]["filename"], "photo.png");
  EXPECT_EQ(parts[0]["content_type"], "image/webp");
  EXPECT_EQ(parts[0]["size"], 4);
  EXPECT_EQ(parts[1]["name"], "overwrite");
  EXPECT_EQ(parts[1]["text"], "true");

  ASSERT_TRUE(upload(at("/upload/image"), {1}, ""));  // empty type: the default
  EXPECT_EQ(receiver_.log().at(1)["parts"][0]["content_type"], "image/png");
}

TEST_F(ComfyUpload, RefusalsComeInTheirOrderAndSendNothing) {
  // A host off the allow-list is refused for the URL first, even with no bytes.
  auto refused = upload("http://203.0.113.9:8188/upload/image", {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("proxy_localhost: host '203.0.113.9'")) << refused.error().message;

  auto empty = upload(at("/upload/image"), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "the source image is empty (0 bytes)");

  auto bad_type = upload(at("/upload/image"), {1, 2}, "not a type");
  ASSERT_FALSE(bad_type);
  EXPECT_NE(bad_type.error().message.find("not a type"), std::string::npos) << bad_type.error().message;

  EXPECT_TRUE(receiver_.log().empty());
}

TEST_F(ComfyUpload, FailedAnswersAndRedirects) {
  auto failed = upload(at("/fail/upload/image"), {1});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "HTTP 500: the upload failed");

  auto two = upload(at("/redirect/1/upload/image"), {1});
  EXPECT_TRUE(two) << two.error().message;

  auto three = upload(at("/redirect/2/upload/image"), {1});
  ASSERT_FALSE(three);
  EXPECT_TRUE(three.error().message.starts_with("comfy_upload_image: ")) << three.error().message;
  EXPECT_TRUE(three.error().message.ends_with("too many redirects")) << three.error().message;

  auto off_list = upload(at("/offlist/upload/image"), {1});
  ASSERT_FALSE(off_list);
  EXPECT_TRUE(off_list.error().message.ends_with("redirect to a host outside the proxy allow-list")) << off_list.error().message;
}

TEST(MimeType, AcceptsTypeSlashSubtypeWithParameters) {
  for (const char* good : {"image/png", "video/mp4", "text/plain; charset=utf-8", "a/b;x=\"y z\""}) {
    EXPECT_TRUE(is_valid_mime_type(good)) << good;
  }
  for (const char* bad : {"not a type", "image", "image/", "/png", "image/png;", "image/png; x"}) {
    EXPECT_FALSE(is_valid_mime_type(bad)) << bad;
  }
}

}  // namespace
}  // namespace velto::backends
