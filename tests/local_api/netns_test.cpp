// The default port 8129 and the lan address 0.0.0.0, which must never meet
// the machine's real network: the test runs itself again inside a private
// network namespace with only loopback up.
#include <cstdlib>
#include <unistd.h>

#include "local_api_fixture.h"
#include "support/child_process.h"

namespace velto::backends::local_api::test {
namespace {

class LocalApiNetnsTest : public LocalApiTest {};

TEST_F(LocalApiNetnsTest, DefaultPortAndLan) {
  if (std::getenv("VELTO_LOCAL_API_IN_NETNS") == nullptr) {
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    velto::test::ChildProcess child(
        {"/usr/bin/unshare", "-n", "--", "/bin/sh", "-c",
         "/usr/sbin/ip link set lo up && exec \"$0\" --gtest_filter=LocalApiNetnsTest.DefaultPortAndLan", self},
        {{"VELTO_LOCAL_API_IN_NETNS", "1"}});
    auto code = child.wait_exit(std::chrono::seconds(60));
    if (code && *code != 0 && child.output().find("unshare failed") != std::string::npos) {
      GTEST_SKIP() << "no private network namespace here: " << child.output();
    }
    EXPECT_EQ(code, 0) << child.output();
    return;
  }

  auto answer = call("start_local_api", {{"token", kToken}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"running":true,"address":"127.0.0.1:8129","reach":"localhost","baseUrl":"http://127.0.0.1:8129/v1"})");
  port = 8129;
  // Default upstreams, nothing running behind them.
  auto health = json::parse(request("GET", "/kh/v1/health").body);
  EXPECT_EQ(health["port"], 8129);
  EXPECT_EQ(health["lanes"]["kh"]["base"], "http://127.0.0.1:8127/v1");
  EXPECT_EQ(health["lanes"]["ollama"]["base"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(health["lanes"]["lmstudio"]["base"], "http://127.0.0.1:1234/v1");
  for (const char* lane : {"kh", "ollama", "lmstudio"}) EXPECT_EQ(health["lanes"][lane]["models"], 0);

  answer = call("start_local_api", {{"token", kToken}, {"lan", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"running":true,"address":"0.0.0.0:8129","reach":"lan","baseUrl":"http://<this-machine>:8129/v1"})");
  health = json::parse(request("GET", "/kh/v1/health").body);
  EXPECT_EQ(health["reach"], "lan");
  EXPECT_EQ((*call("local_api_status", json::object()))["address"], "0.0.0.0:8129");
}

}  // namespace
}  // namespace velto::backends::local_api::test
