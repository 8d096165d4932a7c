// The external fetches and the proxy's name check end to end, against
// stand-in servers on public-looking addresses. Loopback is refused by
// design, so each test process moves into private network and mount
// namespaces where 203.0.113.10 and .20 are local addresses and /etc/hosts
// names them (and the cloud-metadata address) as the Internet would.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backends/external_fetch_commands.h"
#include "backends/proxy_allow_list.h"
#include "backends/proxy_commands.h"
#include "support/await_blocking.h"
#include "app/app_state.h"
#include "private_network.h"
#include "support/net_namespace.h"
#include "support/openai_standin.h"
#include "support/temp_env.h"

namespace velto::test {
using namespace velto::app;
namespace {

std::optional<std::string>& namespace_failure() {
  static std::optional<std::string> failure;
  return failure;
}

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace_failure() = enter_private_network(
        {"203.0.113.10", "203.0.113.20", "169.254.169.254"},
        {{"203.0.113.10", "public.example"},
         {"203.0.113.10", "civitai.com"},
         {"203.0.113.20", "next.example"},
         {"169.254.169.254", "metadata.example"},
         // One public and one private answer, in both orders.
         {"203.0.113.10", "public-first.example"},
         {"10.0.0.5", "public-first.example"},
         {"10.0.0.5", "private-first.example"},
         {"203.0.113.10", "private-first.example"}});
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

const std::optional<std::string>& private_network_failure() { return namespace_failure(); }

}  // namespace velto::test

namespace velto::backends {
namespace {

using nlohmann::json;

class ExternalFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = velto::test::private_network_failure()) {
      GTEST_SKIP() << "no private network namespace here: " << *failure;
    }
    main_ = std::make_unique<velto::test::OpenAiStandin>("203.0.113.10");
    next_ = std::make_unique<velto::test::OpenAiStandin>("203.0.113.20");
  }

  std::string at(const std::string& name, const velto::test::OpenAiStandin& server, const std::string& path) {
    return "http://" + name + ":" + std::to_string(server.port()) + path;
  }
  static size_t requests(const velto::test::OpenAiStandin& server) {
    size_t count = 0;
    for (const auto& entry : server.log()) count += entry.value("event", "") == "request";
    return count;
  }
  static std::optional<std::string> authorization(const std::string& echo_body) {
    const json echo = json::parse(echo_body);
    for (const auto& pair : echo["headers"]) {
      std::string name = pair[0];
      for (char& c : name) c = static_cast<char>(std::tolower(c));
      if (name == "authorization") return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

  velto::test::TempEnv env_;
  std::unique_ptr<velto::test::OpenAiStandin> main_;
  std::unique_ptr<velto::test::OpenAiStandin> next_;
};

TEST_F(ExternalFetch, PublicNamesAreFetchedAndMixedAnswersRefused) {
  auto text = fetch_external(at("public.example", *main_, "/status/200?body=hello"), std::nullopt);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hello");

  for (const char* name : {"public-first.example", "private-first.example"}) {
    auto refused = fetch_external(at(name, *main_, "/echo"), std::nullopt);
    ASSERT_FALSE(refused) << name;
    EXPECT_TRUE(refused.error().message.starts_with("Blocked: ")) << refused.error().message;
  }
  EXPECT_EQ(requests(*main_), 1u);
}

TEST_F(ExternalFetch, RedirectChains) {
  auto ten = fetch_external(at("public.example", *main_, "/redirect/10"), std::nullopt);
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(json::parse(*ten)["path"], "/echo");

  auto eleven = fetch_external(at("public.example", *main_, "/redirect/11"), std::nullopt);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message, "fetch_external: too many redirects");

  // A hop to a private address is refused after the first request only.
  size_t before = requests(*main_);
  auto private_hop =
      fetch_external(at("public.example", *main_, "/redirect/1?to=http://10.0.0.5:" +
                                                       std::to_string(main_->port()) + "/echo"),
                     std::nullopt);
  ASSERT_FALSE(private_hop);
  EXPECT_TRUE(private_hop.error().message.starts_with("Blocked: private/reserved IP ")) << private_hop.error().message;
  EXPECT_EQ(requests(*main_), before + 1);

  // A redirect status without a Location is the final answer, and not a success.
  auto no_location = fetch_external(at("public.example", *main_, "/status/302"), std::nullopt);
  ASSERT_FALSE(no_location);
  EXPECT_TRUE(no_location.error().message.starts_with("HTTP 302: ")) << no_location.error().message;
}

// Over https the token reaches CivitAI (tests/fetch_netns); over plain http it
// would travel in clear text, so no host gets it.
TEST_F(ExternalFetch, TheTokenNeverGoesOverPlainHttp) {
  auto direct = fetch_external(at("civitai.com", *main_, "/echo"), std::string("secret-token"));
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(authorization(*direct), std::nullopt) << *direct;

  auto elsewhere = fetch_external(at("public.example", *main_, "/echo"), std::string("secret-token"));
  ASSERT_TRUE(elsewhere) << elsewhere.error().message;
  EXPECT_EQ(authorization(*elsewhere), std::nullopt);

  auto hop = fetch_external(
      at("civitai.com", *main_, "/redirect/1?to=" + at("next.example", *next_, "/echo")), std::string("secret-token"));
  ASSERT_TRUE(hop) << hop.error().message;
  EXPECT_EQ(authorization(*hop), std::nullopt);
  EXPECT_EQ(requests(*next_), 1u);
}

TEST_F(ExternalFetch, SizeLimitsAndBodyTexts) {
  const std::string over = std::to_string(kFetchTextLimit + 1);
  for (const char* chunked : {"0", "1"}) {
    auto large = fetch_external(at("public.example", *main_, "/bytes?type=text/plain&chunked=" + std::string(chunked) +
                                                                 "&size=" + over),
                                std::nullopt);
    ASSERT_FALSE(large) << "chunked=" << chunked;
    EXPECT_TRUE(large.error().message.ends_with(" is larger than 16 MB, so it was not read.")) << large.error().message;
  }
  auto exact = fetch_external(at("public.example", *main_, "/bytes?type=text/plain&chunked=1&size=" +
                                                               std::to_string(kFetchTextLimit)),
                              std::nullopt);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), kFetchTextLimit);

  // The stand-in sends `body` percent-decoded byte for byte.
  auto windows = fetch_external(
      at("public.example", *main_, "/status/200?body=caf%E9&type=text/plain;%20charset=windows-1252"),
      std::nullopt);
  ASSERT_TRUE(windows) << windows.error().message;
  EXPECT_EQ(*windows, "caf\xC3\xA9");
  auto broken = fetch_external(at("public.example", *main_, "/status/200?body=a%FFb&type=text/plain"),
                               std::nullopt);
  ASSERT_TRUE(broken) << broken.error().message;
  EXPECT_EQ(*broken, "a\xEF\xBF\xBD" "b");
}

TEST_F(ExternalFetch, TheProxyRefusesANameThatResolvesToTheMetadataAddress) {
  velto::test::OpenAiStandin metadata("169.254.169.254");
  app::AppStateInit init;
  init.ollama_base = "http://127.0.0.1:9";
  init.comfyui_host = "";
  app::AppState state(init);
  ASSERT_TRUE(register_openai_host(state, "metadata.example"));
  auto refused = velto::test::await_blocking(proxy_localhost(state, {at("metadata.example", metadata, "/echo"), {}, {}, {}, {}, {}}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("metadata"), std::string::npos) << refused.error().message;
  EXPECT_EQ(requests(metadata), 0u);
}

}  // namespace
}  // namespace velto::backends
