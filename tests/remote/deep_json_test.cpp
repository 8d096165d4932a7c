// The real program (`velto --browser` as a child) serving a paired phone's
// chats through an OpenAI-style backend, fed JSON nested far past the
// reader's bound from both sides: the phone's "/api/chat" body and the
// backend's answer. A tree that deep overflows the stack when it is copied
// or written, so each must end in a clear error before one exists, with the
// program still serving. The remote server listens on its fixed port, so the
// test runs itself again inside a private network namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "core/json_duplicates.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/http_get.h"
#include "support/openai_standin.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto::remote::test::deep_json {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kDeepJsonInNetns = "VELTO_DEEP_JSON_IN_NETNS";
constexpr uint16_t kRemotePort = 11435;

// Outside the namespace: runs `filter` again inside a fresh one (loopback
// only) and answers true; inside it: answers false, and the test goes on.
bool rerun_in_netns(const std::string& filter) {
  if (std::getenv(kDeepJsonInNetns) != nullptr) return false;
  char self[4096] = {};
  EXPECT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  velto::test::ChildProcess child(
      {"/usr/bin/unshare", "-n", "--", "/bin/sh", "-c",
       "/usr/sbin/ip link set lo up && exec \"$0\" --gtest_filter=" + filter, self},
      {{kDeepJsonInNetns, "1"}});
  auto code = child.wait_exit(180s);
  if (code && *code != 0 && child.output().find("unshare failed") != std::string::npos) {
    std::cerr << "no private network namespace here: " << child.output();
    return true;
  }
  EXPECT_EQ(code, 0) << child.output();
  return true;
}

std::string nested(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// A completion whose one tool call carries `arguments` (JSON text).
std::string completion_with_arguments(const std::string& arguments) {
  return R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"call_1","type":"function",)"
         R"("function":{"name":"file_read","arguments":)" +
         arguments + "}}]}}]}";
}

TEST(RemoteDeepJson, PhoneBodiesAndBackendAnswersNestedTooDeep) {
  if (rerun_in_netns("RemoteDeepJson.PhoneBodiesAndBackendAnswersNestedTooDeep")) return;
  velto::test::TempEnv env;
  const auto script = env.root() / "chat_script.json";
  env.set("CHAT_STANDIN_SCRIPT", script.string());
  // The backend's next answer: `text`, as JSON.
  auto backend_answers = [&](const std::string& text) {
    std::ofstream(script) << json{{"deep", {{"/chat/completions", {{"steps", {{{"text", text},
                                                                                 {"type", "application/json"}}}}}}}}}
                                 .dump();
  };
  backend_answers(R"({"choices":[{"message":{"content":"ok"}}]})");
  velto::test::OpenAiStandin backend;
  auto backend_requests = [&] {
    return json::parse(velto::test::http_request(backend.port(), "GET", "/__requests").body).size();
  };

  const auto root = env.root() / "host";
  std::filesystem::create_directories(root);
  velto::test::ChildProcess velto(
      {std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()});
  auto address = velto::test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  velto::test::PageSocket page(address->port, address->secret);
  auto started =
      page.call("start_remote_server", {{"backendKind", "openai"}, {"backendBase", backend.url("/s/deep")}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  auto paired = velto::test::http_request(kRemotePort, "POST", "/remote-api/auth",
                                          {{"content-type", "application/json"}},
                                          json{{"passcode", started["ok"]["passcode"]}}.dump());
  ASSERT_EQ(paired.status, 200) << paired.body;
  const std::string token = json::parse(paired.body)["token"];
  auto chat = [&](const std::string& body) {
    return velto::test::http_request(kRemotePort, "POST", "/api/chat",
                                     {{"authorization", "Bearer " + token}, {"content-type", "application/json"}},
                                     body, 60s);
  };
  const std::string ok_answer = R"({"choices":[{"message":{"content":"ok"}}]})";

  // The phone's body: the object and the "tools" list are two of its levels.
  struct PhoneCase {
    std::size_t levels;  // of the whole body
    int status;
    std::string answer;  // the body, or its start for an answer from the backend
  };
  const std::string body_too_deep =
      "Failed to parse the request body as JSON: The JSON nests arrays and objects deeper than 512 levels.";
  const PhoneCase phone_cases[] = {
      {core::kMaxJsonDepth, 200, R"({"created_at":"","done":true)"},
      {core::kMaxJsonDepth + 1, 400, body_too_deep},
      {100'000, 400, body_too_deep},
  };
  for (const auto& c : phone_cases) {
    SCOPED_TRACE(c.levels);
    backend_answers(ok_answer);
    const std::size_t before = backend_requests();
    auto reply = chat(R"({"model":"m","stream":false,"tools":)" + nested(c.levels - 1) + "}");
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 300);
    EXPECT_TRUE(reply.body.starts_with(c.answer)) << reply.body.substr(0, 300);
    // A body refused is not sent on.
    EXPECT_EQ(backend_requests(), before + (c.status == 200 ? 1 : 0));
  }

  // The backend's answer, to a plain and to a streamed chat.
  const std::string answer_too_deep = "Read error: the JSON nests arrays and objects deeper than 512 levels";
  const std::string deep_text = nested(200'000);
  struct BackendCase {
    const char* name;
    std::string answer;
    int status;
    std::string reply;  // the body, or for 200 the tool call's arguments in the unstreamed answer
  };
  const BackendCase backend_cases[] = {
      {"arguments as a deep value", completion_with_arguments(nested(200'000)), 502, answer_too_deep},
      {"a deep member beside the reply", R"({"choices":[{"message":{"content":"ok"}}],"x":)" + deep_text + "}", 502,
       answer_too_deep},
      // The usual form: arguments as text, which the phone reads itself.
      {"arguments as deep text", completion_with_arguments(json(deep_text).dump()), 200, deep_text},
  };
  for (const auto& c : backend_cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream ? ", streamed" : ""));
      backend_answers(c.answer);
      auto reply = chat(json{{"model", "m"}, {"stream", stream}}.dump());
      EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 300);
      if (c.status != 200) {
        EXPECT_EQ(reply.body, c.reply);
      } else if (!stream) {
        EXPECT_EQ(json::parse(reply.body)["message"]["tool_calls"][0]["function"]["arguments"], c.reply)
            << reply.body.substr(0, 300);
      }
    }
  }

  // Still serving: the phone chats, the desktop answers.
  backend_answers(ok_answer);
  auto after = chat(R"({"model":"m","stream":false})");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(json::parse(after.body)["message"]["content"], "ok");
  EXPECT_EQ(page.call("remote_server_status")["ok"]["running"], true);
  velto.signal(SIGTERM);
  EXPECT_EQ(velto.wait_exit(20s), 0) << velto.output();
}

}  // namespace
}  // namespace velto::remote::test::deep_json
