// A streamed answer from a local model server through the whole program:
// `velto --browser`, its bridge WebSocket as a page opens it, the command
// table, the chunked stream proxy and the stand-in server on loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/openai_standin.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(ProxyStreamEndToEnd, PiecesReachThePageInOrderAndTheCallAnswersNull) {
  test::TempEnv env;
  env.set("OLLAMA_HOST", std::nullopt);
  test::OpenAiStandin server;
  test::ChildProcess velto({VELTO_BINARY, "--browser"});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();

  test::PageSocket page(address->port, address->secret);
  const std::string url = server.url("/stream?piece=data%3A%20%7B%22a%22%3A1%7D%0A%0A&piece=data%3A%20[DONE]%0A%0A&gap_ms=20");
  page.send({{"t", "invoke"},
             {"id", 1},
             {"cmd", "proxy_localhost_stream_chunked"},
             {"args", {{"url", url}, {"onChunk", {{"__channel", 3}}}, {"streamId", "e2e"}}}});

  std::string relayed;
  bool ended = false;
  for (;;) {
    auto message = page.next();
    if (message.contains("binary")) {
      ASSERT_EQ(message["binary"], 3);
      ASSERT_FALSE(ended) << "nothing may follow the end of the stream";
      if (message["bytes"] == "") ended = true;
      relayed += message["bytes"].get<std::string>();
    } else if (message.value("t", "") == "reply" && message["id"] == 1) {
      ASSERT_TRUE(message.contains("ok")) << message.dump();
      EXPECT_TRUE(message["ok"].is_null());
      break;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(relayed, "data: {\"a\":1}\n\ndata: [DONE]\n\n");

  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(10s), 0) << velto.output();
}

}  // namespace
}  // namespace velto
