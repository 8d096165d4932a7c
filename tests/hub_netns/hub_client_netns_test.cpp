// The hub's file listing and text GET through the real external-fetch guard:
// the listing rules, the status texts, which hop receives the token, and
// refusals that send nothing.
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "image/hub_client.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class HubClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = test::hub_network_failure()) GTEST_SKIP() << "no private network namespace here: " << *failure;
    repos_ = env_.root() / "repos.json";
    test::write_json(repos_, json::object());
    hub_ = std::make_unique<test::HubStandin>(test::kHubAddress, repos_);
    storage_ = std::make_unique<test::HubStandin>(test::kStorageAddress, repos_);
    access_.base = hub_->base("huggingface.co");
    access_.token = core::make_shared_guarded(std::optional<std::string>{});
  }
  void repos(const json& value) { test::write_json(repos_, value); }
  // The Authorization header of every recorded request, "" when none was sent.
  static std::vector<std::string> authorizations(const json& requests) {
    std::vector<std::string> out;
    for (const auto& request : requests) out.push_back(request["headers"].value("authorization", ""));
    return out;
  }

  test::TempEnv env_;
  fs::path repos_;
  std::unique_ptr<test::HubStandin> hub_;
  std::unique_ptr<test::HubStandin> storage_;
  HubAccess access_;
};

TEST_F(HubClient, TheListingKeepsWellFormedFilesSortedByPath) {
  const std::string upper(64, 'A');
  repos({{"o/listed",
          {{"listing", json::parse(R"([
             {"type": "directory", "path": "vae"},
             {"type": "file", "path": "vae/../x", "size": 1},
             {"type": "file", "path": "/abs", "size": 1},
             {"type": "file", "path": "vae/w.safetensors", "size": 134, "lfs": {"size": 5, "oid": ")" + upper + R"("}},
             {"type": "file", "path": "b.bin", "size": 7, "lfs": {"oid": ")" + std::string(63, 'a') + R"("}},
             {"type": "file", "path": "a.json", "size": 3}
           ])")}}}});
  auto files = list_hf_repo_files(access_, "o/listed", "2ba3e3f65e0d971c1ab9539833f637c8f4afd33d");
  ASSERT_TRUE(files) << files.error().message;
  const std::vector<HubFile> expected{{"a.json", std::nullopt, 3},
                                      {"b.bin", std::nullopt, 7},
                                      {"vae/w.safetensors", std::string(64, 'a'), 5}};
  EXPECT_EQ(*files, expected);
  const json requests = hub_->requests("huggingface.co");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/models/o/listed/tree/2ba3e3f65e0d971c1ab9539833f637c8f4afd33d?recursive=true");
  EXPECT_EQ(authorizations(requests), std::vector<std::string>{""});  // no token held, none sent
}

TEST_F(HubClient, StatusesAndBodiesGiveTheirTexts) {
  repos({{"o/unauthorized", {{"status", 401}}},
         {"o/forbidden", {{"status", 403}}},
         {"o/broken", {{"listing", "not json"}}},
         {"o/object", {{"listing", json::object()}}},
         {"o/empty", {{"listing", json::parse(R"([{"type": "directory", "path": "vae"}])")}}}});
  struct Case {
    const char* repo;
    std::optional<std::string> token;
    std::string text;
  };
  const Case cases[] = {
      {"o/absent", std::nullopt, "the hub answered HTTP 404"},
      {"o/unauthorized", std::nullopt, std::string(HF_NEEDS_TOKEN_TEXT)},
      {"o/unauthorized", "hf_secret", hf_token_no_access_text()},
      {"o/forbidden", std::nullopt, std::string(HF_NEEDS_TOKEN_TEXT)},
      {"o/forbidden", "hf_secret", hf_token_no_access_text()},
      {"o/broken", std::nullopt, "the hub returned a file listing we cannot read"},
      {"o/object", std::nullopt, "the hub returned a file listing we cannot read"},
      {"o/empty", std::nullopt, "the hub listed no files for this repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repo);
    access_.token->set(c.token);
    auto files = list_hf_repo_files(access_, c.repo, "main");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message, c.text);
  }
}

TEST_F(HubClient, TheTokenGoesOnlyToHuggingFaceHopsJudgedAgainForEachHop) {
  // huggingface.co -> storage.test -> back to huggingface.co.
  const std::string back = hub_->base("huggingface.co") + "/api/models/o/listed/tree/main?recursive=true";
  repos({{"o/listed", {{"listing", json::parse(R"([{"type": "file", "path": "a.json", "size": 3}])")}}},
         {"o/moved", {{"redirect", storage_->base("storage.test") + "/hop/0?to=" + back}}}});
  access_.token->set(std::string("hf_secret"));
  auto files = list_hf_repo_files(access_, "o/moved", "main");
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(files->size(), 1u);
  EXPECT_EQ(authorizations(hub_->requests("huggingface.co")),
            (std::vector<std::string>{"Bearer hf_secret", "Bearer hf_secret"}));
  EXPECT_EQ(authorizations(storage_->requests("storage.test")), std::vector<std::string>{""});
}

TEST_F(HubClient, RefusedAddressesAndIdsSendNothing) {
  access_.base = "http://127.0.0.1:" + std::to_string(hub_->port());
  auto loopback = list_hf_repo_files(access_, "o/listed", "main");
  ASSERT_FALSE(loopback);
  EXPECT_EQ(loopback.error().message, "Blocked: localhost access not allowed for external fetch");

  access_.base = hub_->base("huggingface.co");
  for (const char* id : {"no-slash", "a/b/c", "o/", "o/n?x", ""}) {
    auto refused = list_hf_repo_files(access_, id, "main");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message, "not a repository id");
  }
  EXPECT_TRUE(hub_->requests("huggingface.co").empty());

  auto chain = hub_get_text(hub_->base("huggingface.co") + "/hop/11?to=/gen/10", access_);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().message, "too many redirects");
  EXPECT_EQ(hub_->requests("huggingface.co").size(), 11u);
}

TEST_F(HubClient, ASingleFileIsReadAsText) {
  repos({{"o/files", {{"files", {{"model_index.json", R"({"_class_name": "X"})"}}}}}});
  auto text = hub_get_text(hub_->base("huggingface.co") + "/o/files/resolve/main/model_index.json", access_);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, R"({"_class_name": "X"})");
}

}  // namespace
}  // namespace velto::image
