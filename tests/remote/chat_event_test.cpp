// POST "/remote-api/chat-event": the checks in their order and the event the
// desktop's chat views receive.
#include <mutex>

#include "proxy_fixture.h"

namespace velto::remote::test {
namespace {

class ChatEventTest : public ProxyTest {
 protected:
  void start_with_sink() {
    desktop->listen("remote-chat-message", [this](std::string_view, const std::string& payload) {
      std::lock_guard hold(mutex);
      events.push_back(payload);
    });
    start_with("http://127.0.0.1:9", 9);
  }
  HttpReply post(const json& body) {
    return request("POST", "/remote-api/chat-event", {{"authorization", "Bearer " + token}}, body.dump());
  }
  std::vector<std::string> seen() {
    std::lock_guard hold(mutex);
    return events;
  }

  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(ChatEventTest, ChecksInOrderThenEmits) {
  start_with_sink();
  std::string three_byte;
  for (int i = 0; i < 40000; ++i) three_byte += "\xe4\xb8\xad";
  struct Case {
    json body;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {{{"role", "User"}, {"content", "hi"}}, 400, "Invalid role (must be 'user' or 'assistant')"},
      {{{"role", "system"}, {"content", "hi"}}, 400, "Invalid role (must be 'user' or 'assistant')"},
      {{{"role", "bot"}, {"content", std::string(102401, 'x')}}, 400, "Invalid role (must be 'user' or 'assistant')"},
      {{{"role", "user"}, {"content", std::string(102401, 'x')}}, 413, "Content exceeds 102400 bytes"},
      {{{"role", "user"}, {"content", three_byte}}, 413, "Content exceeds 102400 bytes"},
      {{{"role", "user"}, {"content", nullptr}}, 422,
       "Failed to deserialize the JSON body into the target type: invalid type: null, expected a string"},
      {{{"role", "user"}}, 422, "Failed to deserialize the JSON body into the target type: missing field `content`"},
      {{{"role", "user"}, {"content", "x"}, {"model", nullptr}}, 422,
       "Failed to deserialize the JSON body into the target type: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto reply = post(c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.dump().substr(0, 80);
    EXPECT_EQ(reply.body, c.text);
  }
  EXPECT_TRUE(seen().empty());

  const Case accepted[] = {
      {{{"role", "user"}, {"content", std::string(102400, 'x')}}, 204, ""},
      {{{"role", "assistant"}, {"content", ""}}, 204, ""},
      {{{"chat_title", "T"}, {"chat_id", "c1"}, {"mode", "codex"}, {"model", "m"}, {"content", "ok"}, {"role", "user"},
        {"extra", 1}},
       204, ""},
  };
  for (const auto& c : accepted) {
    auto reply = post(c.body);
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
  }
  auto events = seen();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], R"({"role":"assistant","content":"","model":"","mode":"","chat_id":"","chat_title":""})");
  EXPECT_EQ(events[2], R"({"role":"user","content":"ok","model":"m","mode":"codex","chat_id":"c1","chat_title":"T"})");

  // The body reader answers first.
  auto plain = request("POST", "/remote-api/chat-event",
                       {{"authorization", "Bearer " + token}, {"content-type", "text/plain"}}, "{}");
  EXPECT_EQ(plain.status, 415);
}

TEST_F(ChatEventTest, WithoutDesktopHandleAnswers503) {
  start();  // no event sink: a start without a desktop page behind it
  token = pair();
  auto reply = request("POST", "/remote-api/chat-event", {{"authorization", "Bearer " + token}},
                       json{{"role", "user"}, {"content", "hi"}}.dump());
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "Desktop integration unavailable.");
}

}  // namespace
}  // namespace velto::remote::test
