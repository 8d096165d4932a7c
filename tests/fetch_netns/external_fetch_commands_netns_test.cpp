// fetch_external and fetch_external_bytes end to end inside this program's
// private network (fetch_network.h): the special-purpose blocks refused as
// literals, names and redirect targets; the CivitAI token over https; and the
// byte answer's cap, through the real program as a browser-host child whose
// peak resident memory is read from /proc.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backends/external_fetch_commands.h"
#include "core/sha256.h"
#include "fetch_network.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/openai_standin.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::backends {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Peak resident memory of a process in KiB (VmHWM), or 0 when unreadable.
uint64_t peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

size_t request_count(const velto::test::OpenAiStandin& server) {
  size_t count = 0;
  for (const auto& entry : server.log()) count += entry.value("event", "") == "request";
  return count;
}

class FetchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto& failure = velto::test::fetch_network_failure()) {
      GTEST_SKIP() << "no private network namespace: " << *failure;
    }
    server_ = std::make_unique<velto::test::OpenAiStandin>("192.0.2.10");
  }
  std::string port() const { return std::to_string(server_->port()); }

  std::unique_ptr<velto::test::OpenAiStandin> server_;
};

// Both commands refuse the benchmarking network and the protocol-assignment
// block however they are reached, before any connection to them.
TEST_F(FetchCommands, SpecialPurposeBlocksAreRefusedAsLiteralsNamesAndRedirectTargets) {
  struct Case {
    std::string url;
    std::string refusal;
    size_t requests;  // to the stand-in, which only redirects
  };
  const Case cases[] = {
      {"http://198.18.0.9:" + port() + "/echo", "Blocked: private/reserved IP 198.18.0.9", 0},
      {"http://192.0.0.9:" + port() + "/echo", "Blocked: private/reserved IP 192.0.0.9", 0},
      {"http://[64:ff9b::c612:9]:" + port() + "/echo", "Blocked: private/reserved IP 64:ff9b::c612:9", 0},
      {"http://bench.example:" + port() + "/echo",
       "Blocked: 'bench.example' resolves to 198.18.0.9, a private/loopback/link-local address", 0},
      {"http://assignment.example:" + port() + "/echo",
       "Blocked: 'assignment.example' resolves to 192.0.0.9, a private/loopback/link-local address", 0},
      {server_->url("/redirect/1?to=http://198.19.1.1:" + port() + "/echo"),
       "Blocked: private/reserved IP 198.19.1.1", 1},
      {server_->url("/redirect/1?to=http://assignment.example:" + port() + "/echo"),
       "Blocked: 'assignment.example' resolves to 192.0.0.9, a private/loopback/link-local address", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    size_t before = request_count(*server_);
    auto text = fetch_external(c.url, std::nullopt);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().message, c.refusal);
    auto bytes = fetch_external_bytes(c.url);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, c.refusal);
    EXPECT_EQ(request_count(*server_), before + 2 * c.requests);
  }
  // The documentation blocks stay reachable (they stand in for public hosts here).
  auto public_bytes = fetch_external_bytes(server_->url("/bytes?size=3"));
  ASSERT_TRUE(public_bytes) << public_bytes.error().message;
  EXPECT_EQ(*public_bytes, std::vector<std::uint8_t>({'a', 'a', 'a'}));
}

TEST_F(FetchCommands, TheByteAnswerIsCappedAt256MegabytesInclusive) {
  const std::string cap = std::to_string(kFetchBytesLimit);
  // Exactly the cap, in pieces of unknown total (an announced length is judged before reading).
  auto exact = fetch_external_bytes(server_->url("/bytes?chunked=1&size=" + cap));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), kFetchBytesLimit);
  exact = {};
  for (const char* chunked : {"0", "1"}) {
    SCOPED_TRACE(chunked);
    auto over = fetch_external_bytes(server_->url("/bytes?chunked=" + std::string(chunked) +
                                                  "&size=" + std::to_string(kFetchBytesLimit + 1)));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "The answer from " + server_->url("/bytes") +
                                        " is larger than 256 MB, the most this call returns, so it was not read.");
  }
}

// A self-signed certificate for civitai.com, made once per run.
struct Certificate {
  std::string cert;
  std::string key;
};

const Certificate& civitai_certificate() {
  static const Certificate made = [] {
    auto dir = velto::test::make_temp_dir("kh-fetch-cert");
    Certificate files{(dir / "cert.pem").string(), (dir / "key.pem").string()};
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=civitai.com -addext "
                          "subjectAltName=DNS:civitai.com -keyout " +
                          files.key + " -out " + files.cert + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return files;
  }();
  return made;
}

TEST_F(FetchCommands, TheCivitaiTokenGoesOverHttpsAndNotToTheNextHop) {
  const Certificate& certificate = civitai_certificate();
  velto::test::TempEnv env;
  env.set("KH_TEST_CA_FILE", certificate.cert);
  std::string script = std::string(VELTO_SOURCE_DIR) + "/tests/standins/downloads/server.py";
  velto::test::ChildProcess secure({"/usr/bin/python3", script, "--host", "192.0.2.10", "--tls-cert",
                                    certificate.cert, "--tls-key", certificate.key});
  auto line = secure.wait_for_line("listening on", 20s);
  ASSERT_TRUE(line) << secure.output();
  const std::string origin = "https://civitai.com:" + line->substr(line->rfind(':') + 1);

  auto direct = fetch_external(origin + "/gen/10", std::string("secret-token"));
  ASSERT_TRUE(direct) << direct.error().message;
  auto hop = fetch_external(origin + "/hop/0?to=" + server_->url("/echo"), std::string("secret-token"));
  ASSERT_TRUE(hop) << hop.error().message;
  EXPECT_FALSE(hop->find("secret-token") != std::string::npos) << *hop;

  auto seen = fetch_external(origin + "/__requests", std::nullopt);
  ASSERT_TRUE(seen) << seen.error().message;
  auto requests = json::parse(*seen);
  ASSERT_EQ(requests.size(), 2u) << *seen;
  for (const auto& request : requests) {
    EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer secret-token") << request.dump();
  }
}

// The real program as a browser host inside the same namespaces.
class FetchBytesChild : public FetchCommands {
 protected:
  void SetUp() override {
    FetchCommands::SetUp();
    if (IsSkipped()) return;
    const std::string launcher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";
    auto root = env_.root() / "host";
    std::filesystem::create_directories(root);
    velto_ = std::make_unique<velto::test::ChildProcess>(
        std::vector<std::string>{launcher, VELTO_BINARY, root.string()});
    auto address = velto::test::wait_for_address(*velto_);
    ASSERT_TRUE(address) << velto_->output();
    page_ = std::make_unique<velto::test::PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    page_.reset();
    if (velto_) {
      velto_->signal(SIGTERM);
      velto_->wait_exit(10s);
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto_->output();
    }
  }

  velto::test::TempEnv env_;
  std::unique_ptr<velto::test::ChildProcess> velto_;
  std::unique_ptr<velto::test::PageSocket> page_;
};

// The page fetches the answer's bytes once from the host; 200 MB cost the
// program about their own size, and an answer over the cap is refused.
TEST_F(FetchBytesChild, ALargeAnswerCrossesAsBytesAndTooLargeOnesAreRefused) {
  auto small = page_->call("fetch_external_bytes", {{"url", server_->url("/bytes?size=1000&chunked=1")}});
  ASSERT_TRUE(small.contains("transfer")) << small.dump().substr(0, 300);
  EXPECT_EQ(small["size"], 1000);
  EXPECT_EQ(page_->fetch_transfer(small["transfer"].get<std::string>()), std::make_pair(200, std::string(1000, 'a')));

  const uint64_t before = peak_kib(velto_->pid());
  ASSERT_GT(before, 0u);
  constexpr std::size_t kSize = 200'000'000;
  auto large = page_->call("fetch_external_bytes",
                           {{"url", server_->url("/bytes?pattern=1&chunked=1&size=" + std::to_string(kSize))}});
  ASSERT_TRUE(large.contains("transfer")) << large.dump().substr(0, 300);
  EXPECT_EQ(large["size"], kSize);
  auto fetched = page_->fetch_transfer(large["transfer"].get<std::string>());
  EXPECT_EQ(fetched.first, 200);
  std::string expected(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) expected[i] = static_cast<char>(i % 251);
  EXPECT_EQ(core::sha256_hex(fetched.second), core::sha256_hex(expected));
  const uint64_t after = peak_kib(velto_->pid());
  // 50 MB once took the program up by 2.3 GB while it built a reply of numbers.
  EXPECT_LT(after, before + 300 * 1024) << "peak went from " << before << " KiB to " << after << " KiB";

  // Over the cap (the exact bound: TheByteAnswerIsCappedAt256MegabytesInclusive).
  auto over = page_->call("fetch_external_bytes", {{"url", server_->url("/bytes?size=280000000")}});
  EXPECT_EQ(over.value("err", ""), "The answer from " + server_->url("/bytes") +
                                       " is larger than 256 MB, the most this call returns, so it was not read.")
      << over.dump().substr(0, 300);
}

}  // namespace
}  // namespace velto::backends
