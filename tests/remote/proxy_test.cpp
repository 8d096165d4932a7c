// The phone's relays: Ollama and ComfyUI behind the permission switches, and
// the chat translation for OpenAI-style backends, against the recording
// stand-ins on loopback.
#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>

#include "proxy_fixture.h"
#include "support/raw_http.h"
#include "remote/openai_translation.h"
#include "support/openai_standin.h"

namespace velto::remote::test {
namespace {

namespace fs = std::filesystem;

TEST_F(ProxyTest, OllamaDownloadsGateJudgesRealSegments) {
  StandinServer ollama("ollama/server.py");
  start_with(ollama.base() + "/", 9);
  switches(false, false, false);
  struct Case {
    std::string method;
    std::string path;
    bool refused;
  };
  const Case cases[] = {
      {"POST", "/api/pull", true},          {"POST", "/api/%70ull", true},    {"POST", "/api/./pull", true},
      {"POST", "/api/x/../pull", true},     {"POST", "/api/blobs/sha256:ab", true}, {"POST", "/api/pulls", true},
      {"DELETE", "/api/deletex", true},     {"POST", "/api/copy", true},      {"POST", "/api/show", false},
      {"GET", "/api/tags", false},          {"POST", "/api/chat", false},     {"GET", "/api/", false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto reply = phone(c.method, c.path, R"({"model":"m"})");
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.refused) {
      EXPECT_EQ(reply.status, 403) << c.path;
      EXPECT_EQ(reply.body, "Downloads permission disabled for remote clients") << c.path;
      EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=utf-8");
      EXPECT_THAT(printed, ::testing::HasSubstr("[Remote] BLOCKED (downloads disabled): " + c.method + " " + c.path + "\n"));
    } else {
      EXPECT_NE(reply.status, 403) << c.path;
      EXPECT_EQ(printed.find("BLOCKED"), std::string::npos) << c.path;
    }
  }
  // Only the permitted calls reached Ollama; a trailing slash on the base
  // left no double slash.
  std::vector<std::string> paths;
  for (const auto& entry : ollama.log()) paths.push_back(entry.value("path", ""));
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/show", "/api/tags", "/api/chat", "/api/"}));

  switches(false, true, false);
  EXPECT_NE(phone("POST", "/api/pull", R"({"model":"m"})").status, 403);
}

TEST_F(ProxyTest, RelaySendsOnlyContentTypeAndMapsMethods) {
  StandinServer ollama("ollama/server.py");
  // "localhost" in the base becomes 127.0.0.1.
  start_with("http://localhost:" + std::to_string(ollama.port()), 9);
  auto post = phone("POST", "/api/show?verbose=1&token=" + token + "&x=2", R"({"model":"m"})",
                    {{"cookie", "kh-remote-token=" + token}, {"x-extra", "1"}});
  auto patch = phone("PATCH", "/api/version", "");
  auto head = velto::test::raw_http(port(),
                                    "HEAD /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                        "\r\nConnection: close\r\n\r\n",
                                    {true});
  auto entries = ollama.log();
  ASSERT_EQ(entries.size(), 3u) << entries.dump();
  EXPECT_EQ(entries[0]["method"], "POST");
  EXPECT_EQ(entries[0]["query"], "verbose=1&x=2");
  EXPECT_EQ(entries[0]["body"], R"({"model":"m"})");
  EXPECT_EQ(entries[0]["headers"]["content-type"], "application/json");
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry["headers"].contains("authorization")) << entry.dump();
    EXPECT_FALSE(entry["headers"].contains("cookie")) << entry.dump();
    EXPECT_FALSE(entry["headers"].contains("x-extra")) << entry.dump();
  }
  EXPECT_EQ(entries[1]["method"], "GET");
  EXPECT_EQ(entries[2]["method"], "GET");
  ASSERT_EQ(head.replies.size(), 1u) << head.failure;
  EXPECT_EQ(head.replies[0].status, patch.status);

  // A 404 comes back with its body and content type, and no backend header.
  auto missing = phone("GET", "/api/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found");
  EXPECT_EQ(missing.headers["content-type"], "text/plain");
  EXPECT_EQ(missing.headers.count("server"), 0u);
  EXPECT_EQ(missing.headers.count("date"), 0u);
}

TEST_F(ProxyTest, ComfyGatesWithTheirApiAliases) {
  StandinServer comfy("comfyui/api_server.py");
  start_with("http://127.0.0.1:9", comfy.port());
  struct Case {
    std::array<bool, 3> on;  // filesystem, downloads, process_control
    std::string method;
    std::string path;
    std::string refusal;  // empty: relayed
    std::string line;
  };
  const std::string comfy_off = "ComfyUI remote access disabled (enable Process Control)";
  const Case cases[] = {
      {{true, true, false}, "GET", "/comfyui/view", comfy_off, "[Remote] BLOCKED (process_control disabled): GET /view"},
      {{true, true, false}, "GET", "/comfyui/", comfy_off, "[Remote] BLOCKED (process_control disabled): GET /"},
      {{false, true, true}, "POST", "/comfyui/upload/image", "filesystem permission disabled for remote clients",
       "[Remote] BLOCKED (filesystem disabled): POST /upload/image"},
      {{false, true, true}, "POST", "/comfyui/api/upload/image", "filesystem permission disabled for remote clients",
       "[Remote] BLOCKED (filesystem disabled): POST /api/upload/image"},
      {{true, false, true}, "POST", "/comfyui/manager/queue/install", "downloads permission disabled for remote clients",
       "[Remote] BLOCKED (downloads disabled): POST /manager/queue/install"},
      {{true, false, true}, "POST", "/comfyui/api/manager/queue/install",
       "downloads permission disabled for remote clients",
       "[Remote] BLOCKED (downloads disabled): POST /api/manager/queue/install"},
      {{true, false, true}, "GET", "/comfyui/customnode/getlist", "downloads permission disabled for remote clients",
       "[Remote] BLOCKED (downloads disabled): GET /customnode/getlist"},
      {{false, false, true}, "GET", "/comfyui/view", "", ""},
  };
  for (const auto& c : cases) {
    switches(c.on[0], c.on[1], c.on[2]);
    ::testing::internal::CaptureStdout();
    auto reply = phone(c.method, c.path, c.method == "POST" ? "{}" : "");
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.refusal.empty()) {
      EXPECT_NE(reply.status, 403) << c.path;
    } else {
      EXPECT_EQ(reply.status, 403) << c.path;
      EXPECT_EQ(reply.body, c.refusal) << c.path;
    }
    if (c.line.empty()) {
      EXPECT_EQ(printed.find("BLOCKED"), std::string::npos) << c.path;
    } else {
      EXPECT_THAT(printed, ::testing::HasSubstr(c.line + "\n")) << c.path;
    }
  }
  ASSERT_EQ(comfy.log().size(), 1u) << comfy.log().dump();

  // The query travels without its token parameters.
  switches(false, false, true);
  phone("GET", "/comfyui/view?filename=a.png&token=" + token);
  auto entries = comfy.log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["method"], "GET");
  EXPECT_EQ(entries[1]["path"], "/view?filename=a.png");
  EXPECT_EQ(entries[1]["query"], "filename=a.png");
  EXPECT_FALSE(entries[1]["headers"].contains("authorization"));
}

TEST_F(ProxyTest, BodiesThatCannotBeRelayedAndDeadBackends) {
  StandinServer ollama("ollama/server.py");
  start_with(ollama.base(), 9);
  // Over 100 MiB: refused, and nothing reaches Ollama.
  fs::path big = env.home() / "big.bin";
  std::ofstream(big).close();
  fs::resize_file(big, 100 * 1024 * 1024 + 1);
  auto reply = curl("127.0.0.1", "POST", "/api/chat",
                    {"-H", "authorization: Bearer " + token, "-H", "content-type: application/octet-stream",
                     "--data-binary", "@" + big.string()});
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, "Request body too large");
  EXPECT_TRUE(ollama.log().empty()) << ollama.log().dump();

  // A backend that accepts and closes, and one that is not there.
  velto::test::ChildProcess closer({"/usr/bin/python3", "-c",
                                    "import socket\n"
                                    "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(8)\n"
                                    "print('listening on 127.0.0.1:%d' % s.getsockname()[1], flush=True)\n"
                                    "while True:\n"
                                    "  c,_=s.accept(); c.close()\n"});
  auto line = closer.wait_for_line("listening on", std::chrono::seconds(10));
  ASSERT_TRUE(line);
  call("stop_remote_server");
  start_with("http://127.0.0.1:" + line->substr(line->rfind(':') + 1), 9);
  auto closed = phone("GET", "/api/tags");
  EXPECT_EQ(closed.status, 502);
  EXPECT_TRUE(closed.body.starts_with("Proxy error: ")) << closed.body;
}

// Relayed requests share kept-alive connections to the backend: one at a
// time each, and a kept connection the backend closed meanwhile is replaced
// without the phone noticing. The stand-in notes each request's client port;
// its chat answers close their connection after the answer.
TEST_F(ProxyTest, RelaysShareKeptAliveBackendConnections) {
  fs::path script = env.home() / "ollama_script.json";
  std::ofstream(script) << json{{"chat", {{"lines", {"a", "b"}}, {"hold_after", 1}}}}.dump();
  StandinServer ollama("ollama/server.py", {}, {{"OLLAMA_STANDIN_SCRIPT", script.string()}});
  start_with(ollama.base(), 9);
  auto ports_of = [&](const std::string& path) {
    std::vector<int> ports;
    for (const auto& entry : ollama.log()) {
      if (entry.value("path", "") == path) ports.push_back(entry.value("peer_port", 0));
    }
    return ports;
  };

  // Two chats at once: the stand-in holds each answer until both have
  // arrived, which they only can on two connections.
  auto first = std::async(std::launch::async, [&] { return phone("POST", "/api/chat", R"({"n":1})"); });
  auto second = std::async(std::launch::async, [&] { return phone("POST", "/api/chat", R"({"n":2})"); });
  ollama.wait_for_log(2);
  velto::test::http_request(ollama.port(), "POST", "/__release");
  for (auto* reply : {&first, &second}) {
    auto answer = reply->get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "a\nb\n");
  }
  auto chats = ports_of("/api/chat");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_NE(chats[0], chats[1]);

  // Both kept connections are closed by now: a large body is sent again
  // whole on a fresh one, and so is the next request.
  const std::string upload = R"({"model":")" + std::string(3 << 20, 'x') + R"("})";
  EXPECT_EQ(phone("POST", "/api/show", upload).status, 404);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(phone("GET", "/api/tags").status, 200);
  auto log = ollama.log();
  std::vector<std::string> bodies;
  for (const auto& entry : log) {
    if (entry.value("path", "") == "/api/show") bodies.push_back(entry.value("body", ""));
  }
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies[0] == upload) << "the body arrived with " << bodies[0].size() << " bytes";
  auto shows = ports_of("/api/show");
  auto tags = ports_of("/api/tags");
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_NE(shows[0], chats[0]);
  EXPECT_NE(shows[0], chats[1]);
  EXPECT_EQ(tags, std::vector<int>(3, shows[0])) << "the later requests ride the last kept connection";
}

// The OpenAI-style backend's answers, scripted per case.
class TranslationTest : public ProxyTest {
 protected:
  void SetUp() override {
    script_path = env.home() / "chat_script.json";
    write_script(json::object());
    env.set("CHAT_STANDIN_SCRIPT", script_path.string());
    backend = std::make_unique<velto::test::OpenAiStandin>();
  }
  void write_script(const json& script) {
    std::ofstream(script_path) << script.dump();
  }
  // The server translating for `base`.
  void translate_for(const std::string& base) {
    start_with("http://127.0.0.1:9", 9, {{"backendKind", "openai"}, {"backendBase", base}});
  }
  std::string base_of(const std::string& host, const std::string& case_name) const {
    return "http://" + host + ":" + std::to_string(backend->port()) + "/s/" + case_name;
  }
  json requests() const {
    return json::parse(velto::test::http_request(backend->port(), "GET", "/__requests").body);
  }
  json last_body(const std::string& route) const {
    json found;
    for (const auto& entry : requests()) {
      if (entry.value("route", "") == route) found = entry["body"];
    }
    return found;
  }

  fs::path script_path;
  std::unique_ptr<velto::test::OpenAiStandin> backend;
};

TEST_F(TranslationTest, ChatRequestBody) {
  write_script(json::parse(R"({"c": {"/chat/completions": {"steps": [{"json": {"choices": []}}]}}})"));
  translate_for("http://localhost:" + std::to_string(backend->port()) + "/s/c/");
  struct Case {
    std::string body;
    std::string expected;  // the keys of the backend's body that matter here
  };
  const Case cases[] = {
      {R"({"model":"lmstudio::qwen3-8b"})", R"({"model":"qwen3-8b","max_tokens":16384,"stream":false})"},
      {R"({"model":"a::b::c","stream":true})", R"({"model":"b::c","stream":false})"},
      {R"({"model":"plain"})", R"({"model":"plain"})"},
      {R"({"options":{"num_predict":512}})", R"({"max_tokens":512})"},
      {R"({"options":{"num_predict":0}})", R"({"max_tokens":16384})"},
      {R"({"options":{"num_predict":-1}})", R"({"max_tokens":16384})"},
      {R"({"options":{"num_predict":2.5}})", R"({"max_tokens":16384})"},
      {R"({"options":{"num_predict":"512"}})", R"({"max_tokens":16384})"},
      {R"({"messages":[{"role":"user","content":"hi","images":["iVBORw0KGgoAAAA"]}]})",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"hi"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgoAAAA"}}]}]})"},
      {R"({"messages":[{"role":"user","content":"","images":["data:image/gif;base64,R0","/9j/4AAQ","UklGRxx","abcd",7]},)"
       R"({"role":"assistant","content":"x","tool_calls":[1]},{"role":"tool","content":"r","tool_name":"t"},5]})",
       R"({"messages":[{"role":"user","content":[)"
       R"({"type":"image_url","image_url":{"url":"data:image/gif;base64,R0"}},)"
       R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}},)"
       R"({"type":"image_url","image_url":{"url":"data:image/webp;base64,UklGRxx"}},)"
       R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,abcd"}}]},)"
       R"({"role":"assistant","content":"x"},{"role":"tool","content":"r"},{"role":"user","content":""}]})"},
      {R"({"tools":[{"type":"function","function":{"name":"f"}}]})",
       R"({"tools":[{"type":"function","function":{"name":"f"}}]})"},
      {R"({"think":true})", R"({"chat_template_kwargs":{"enable_thinking":true},"reasoning_effort":"high"})"},
      {R"({"think":false})", R"({"chat_template_kwargs":{"enable_thinking":false},"reasoning_effort":"none"})"},
      {R"({"think":"yes"})", R"({})"},
  };
  for (const auto& c : cases) {
    json body = json::parse(c.body);
    phone("POST", "/api/chat", c.body);
    json sent = last_body("/chat/completions");
    // Held by name: a range over items() of a temporary would dangle.
    json expected = json::parse(c.expected);
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(sent[key], value) << c.body << " → " << sent.dump();
    }
    if (!body.contains("tools")) {
      EXPECT_FALSE(sent.contains("tools")) << sent.dump();
    }
    if (!body.contains("think") || !body["think"].is_boolean()) {
      EXPECT_FALSE(sent.contains("reasoning_effort")) << sent.dump();
      EXPECT_FALSE(sent.contains("chat_template_kwargs")) << sent.dump();
    }
  }
  // The request went to 127.0.0.1 without a double slash.
  auto all = requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back()["route"], "/chat/completions");
  EXPECT_EQ(all.back()["headers"]["host"], "127.0.0.1:" + std::to_string(backend->port()));
}

TEST(BackendHost, LocalHostsAndEffectiveBase) {
  // The host decides; the address never has to answer for that.
  struct Case {
    std::string address;
    bool local;
  };
  const Case cases[] = {
      {"http://192.168.1.20:1234/v1", true}, {"http://172.20.0.5/v1", true},  {"http://box.local:8080", true},
      {"http://127.0.0.1:1/v1", true},       {"http://[::1]:80/v1", true},    {"http://u:p@10.0.0.2/", true},
      {"http://[fe80::1]/", true},           {"http://172.32.0.5/v1", false}, {"https://api.example.com/v1", false},
      {"http://172.16x.0.1/", false},        {"http://fd", true},             {"http://1.2.3.4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_backend_host(c.address), c.local) << c.address;
  EXPECT_EQ(effective_backend_base("http://localhost:8080/v1//"), "http://127.0.0.1:8080/v1");
}

TEST_F(TranslationTest, ChatAnswersInOllamaShapes) {
  write_script(json::parse(R"({
    "tool": {"/chat/completions": {"steps": [{"json": {"choices": [{"message": {"content": "ok", "tool_calls": [
      {"id": "call_1", "type": "function", "function": {"name": "file_read", "arguments": "{\"path\":\"a.txt\"}"}}
    ]}}]}}]}},
    "reason": {"/chat/completions": {"steps": [
      {"json": {"choices": [{"message": {"content": "a", "reasoning_content": null, "reasoning": "r"}}]}},
      {"json": {"choices": [{"message": {"content": "a", "reasoning": "r"}}]}}
    ]}},
    "bare": {"/chat/completions": {"steps": [{"json": {"id": "x"}}]}},
    "missing": {"/chat/completions": {"steps": [{"status": 404, "text": "model not found"}]}},
    "garbled": {"/chat/completions": {"steps": [{"text": "not json"}]}},
    "models": {"/models": {"steps": [{"json": {"data": [{"id": "a"}, {"id": ""}, {"name": "b"}, 5]}}]}},
    "models_down": {"/models": {"steps": [{"status": 500, "json": {"data": [{"id": "a"}]}}]}}
  })"));
  auto chat = [&](const std::string& case_name, bool stream) {
    call("stop_remote_server");
    translate_for(base_of("127.0.0.1", case_name));
    return phone("POST", "/api/chat", json{{"model", "m"}, {"stream", stream}}.dump());
  };
  auto one = chat("tool", false);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.headers["content-type"], "application/json");
  EXPECT_EQ(one.body,
            R"({"created_at":"","done":true,"done_reason":"stop","message":{"content":"ok","role":"assistant",)"
            R"("tool_calls":[{"function":{"arguments":"{\"path\":\"a.txt\"}","name":"file_read"}}]},"model":""})");
  auto lines = chat("tool", true);
  EXPECT_EQ(lines.headers["content-type"], "application/x-ndjson");
  EXPECT_EQ(lines.body,
            "{\"created_at\":\"\",\"done\":false,\"message\":{\"content\":\"ok\",\"role\":\"assistant\"},\"model\":\"\"}\n"
            "{\"created_at\":\"\",\"done\":true,\"done_reason\":\"stop\",\"message\":{\"content\":\"\",\"role\":"
            "\"assistant\"},\"model\":\"\"}\n");
  auto reasoning_null = chat("reason", false);
  EXPECT_FALSE(json::parse(reasoning_null.body)["message"].contains("thinking")) << reasoning_null.body;
  auto reasoning = phone("POST", "/api/chat", json{{"model", "m"}}.dump());
  EXPECT_EQ(json::parse(reasoning.body)["message"]["thinking"], "r") << reasoning.body;
  auto bare = chat("bare", false);
  EXPECT_EQ(json::parse(bare.body)["message"], (json{{"content", ""}, {"role", "assistant"}}));
  auto missing = chat("missing", false);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "model not found");
  auto garbled = chat("garbled", false);
  EXPECT_EQ(garbled.status, 502);
  EXPECT_TRUE(garbled.body.starts_with("Read error: ")) << garbled.body;

  call("stop_remote_server");
  translate_for(base_of("127.0.0.1", "models"));
  EXPECT_EQ(phone("GET", "/api/tags").body,
            R"({"models":[{"model":"a","modified_at":"","name":"a","size":0},)"
            R"({"model":"b","modified_at":"","name":"b","size":0}]})");
  call("stop_remote_server");
  translate_for(base_of("127.0.0.1", "models_down"));
  EXPECT_EQ(phone("GET", "/api/tags").body, R"({"models":[]})");

  // Other paths, management calls included, answer {} and reach nothing.
  std::size_t before = requests().size();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"GET", "/api/ps"}, {"POST", "/api/pull"}}) {
    auto reply = phone(method, path, method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body, "{}") << path;
  }
  EXPECT_EQ(requests().size(), before);

  call("stop_remote_server");
  translate_for("http://127.0.0.1:9/v1");
  auto down = phone("GET", "/api/tags");
  EXPECT_EQ(down.status, 502);
  EXPECT_TRUE(down.body.starts_with("Proxy error: ")) << down.body;
}

}  // namespace
}  // namespace velto::remote::test
