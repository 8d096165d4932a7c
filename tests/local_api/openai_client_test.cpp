// The official openai npm client (from web/node_modules) run as an outside
// program against the server: lists, chats, streams, completions, embeddings
// and the error shapes as the client surfaces them.
#include "local_api_fixture.h"
#include "support/child_process.h"

namespace velto::backends::local_api::test {
namespace {

TEST_F(LocalApiTest, OfficialOpenAiClient) {
  port = start();
  std::string source = VELTO_SOURCE_DIR;
  velto::test::ChildProcess node({"/usr/bin/node", source + "/tests/local_api/openai_client.mjs",
                                  "http://127.0.0.1:" + std::to_string(port) + "/v1", kToken, source + "/web"});
  auto code = node.wait_exit(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << node.output();
  EXPECT_NE(node.output().find("openai client: 8 of 8 checks passed"), std::string::npos) << node.output();
}

}  // namespace
}  // namespace velto::backends::local_api::test
