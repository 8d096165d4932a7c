// kh-llama-server end to end, started as the backend starts it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/model/model.h"
#include "engine/template/json_depth.h"
#include "engine/tokenizer/tokenizer.h"
#include "engine_server/model_fixture.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "support/temp_env.h"

namespace velto::engine_server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The server gets this key through LLAMA_API_KEY, and post() and get() send it back as the bearer
// token.
const std::string kKey = "test-engine-key";

// Tests share this one file, since make_model writes it on the first call and then reuses it. The
// width of 128 is the vector length the embeddings test expects, and tests that count exactly 24
// tokens need a model that does not end its answer sooner.
std::filesystem::path chat_model() {
  return test::make_model("server-chat.gguf", {"--type", "q4_0", "--n-embd", "128", "--never-ends-early"});
}

// Runs one server process for a test and sends it requests. The order matters: the constructor
// learns the port from the server's output, wait_healthy() then waits until the server can answer,
// and requests come after that. A failed start shows up at wait_healthy(), because the constructor
// reports nothing itself.
class EngineServer {
 public:
  explicit EngineServer(std::vector<std::string> extra, const std::filesystem::path& model = chat_model())
      : process_(arguments(model, std::move(extra)), {{"LLAMA_API_KEY", kKey}}) {
    // The server is started on port 0, so this line of its output is where the test finds out
    // which port it got. If the line does not come within 20 seconds, port_ stays 0.
    auto line = process_.wait_for_line("server is listening on http://127.0.0.1:", 20s);
    if (!line) return;
    size_t colon = line->rfind(':');
    port_ = static_cast<uint16_t>(std::stoi(line->substr(colon + 1)));
  }
  uint16_t port() const { return port_; }
  test::ChildProcess& process() { return process_; }

  // The listening line gives the port but does not promise that the model is ready, so tests wait
  // here for a 200. On a timeout the result is false, and several tests then print the server's
  // output to show why.
  bool wait_healthy() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (test::http_request(port_, "GET", "/health").status == 200) return true;
      std::this_thread::sleep_for(20ms);  // polling a condition, as the backend's launch does
    }
    return false;
  }

  // With with_key false the Authorization header is left out altogether, which is how the
  // missing-key case is made.
  test::HttpReply post(const std::string& target, const json& body, bool with_key = true) {
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}};
    if (with_key) headers["Authorization"] = "Bearer " + kKey;
    return test::http_request(port_, "POST", target, headers, body.dump());
  }
  test::HttpReply get(const std::string& target) {
    return test::http_request(port_, "GET", target, {{"Authorization", "Bearer " + kKey}});
  }

 private:
  // Static because it runs in the constructor's initialiser list, before process_ exists.
  static std::vector<std::string> arguments(const std::filesystem::path& model, std::vector<std::string> extra) {
    // Port 0 lets the system pick a free port, so several servers can run side by side, as the
    // slot and embeddings tests need.
    std::vector<std::string> argv = {KH_LLAMA_SERVER, "-m", model.string(), "--host", "127.0.0.1", "--port", "0",
                                     "--ctx-size", "1024", "-ngl", "999", "-t", "2"};
    // The extra arguments come last, so a test can repeat a default with another value, as the
    // disconnect test does with --ctx-size.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  test::ChildProcess process_;
  uint16_t port_ = 0;
};

// Long enough to give more than 100 prompt tokens, which ServesEachFamilyWithItsOwnTemplate
// checks.
const char* kPassage =
    "The sea was calm in the morning and the harbour was quiet. Fishing boats left before sunrise and came back in "
    "the afternoon with the day's catch. Gulls followed them in, calling over the water, and the market on the quay "
    "opened as soon as the first crates came ashore. By evening the wind had turned and the boats were tied up again. "
    "Summarise that passage in one short English sentence.";

// Temperature 0 makes the answer repeatable and max_tokens bounds it at 24. Several tests also
// send this request last, to show that the server still works after a refusal or a dropped
// connection.
json sanity_probe() {
  return {{"model", "kh"},
          {"messages", json::array({{{"role", "user"}, {"content", kPassage}}})},
          {"temperature", 0},
          {"seed", 0},
          {"max_tokens", 24},
          {"stream", false}};
}

TEST(EngineServerTest, AnswersTheSanityProbeDeterministically) {
  EngineServer server({});
  ASSERT_TRUE(server.wait_healthy()) << server.process().output();
  auto first = server.post("/v1/chat/completions", sanity_probe());
  ASSERT_EQ(first.status, 200) << first.body;
  json answer = json::parse(first.body);
  EXPECT_TRUE(answer["choices"][0]["message"]["content"].is_string());
  // "length" together with exactly 24 tokens means the answer was ended by max_tokens and not by
  // an end-of-turn token.
  EXPECT_EQ(answer["choices"][0]["finish_reason"], "length");
  EXPECT_EQ(answer["usage"]["completion_tokens"], 24);
  EXPECT_EQ(answer["usage"]["total_tokens"].get<int>(),
            answer["usage"]["prompt_tokens"].get<int>() + answer["usage"]["completion_tokens"].get<int>());
  // Greedy is deterministic, and the second run reuses the cached prompt.
  auto second = json::parse(server.post("/v1/chat/completions", sanity_probe()).body);
  EXPECT_EQ(second["choices"][0]["message"]["content"], answer["choices"][0]["message"]["content"]);
  // A count above zero shows that the second run took part of its prompt from the cache, so the
  // equal text above also covers the cached path.
  EXPECT_GT(second["usage"]["prompt_tokens_details"]["cached_tokens"].get<int>(), 0);

  // Sent without a key on purpose. The model's id is expected to be its file name, not the "kh"
  // that the requests put in their model field.
  auto models = json::parse(test::http_request(server.port(), "GET", "/v1/models").body);
  EXPECT_EQ(models["data"][0]["id"], "server-chat.gguf");
}

// Each family's own chat template and end-of-turn tokens, through the server.
TEST(EngineServerTest, ServesEachFamilyWithItsOwnTemplate) {
  const std::string templates = std::string(VELTO_SOURCE_DIR) + "/tests/engine_server/templates/";
  struct Case {
    const char* arch;
    const char* chat_template;
  } cases[] = {{"phi3", "phi3.jinja"}, {"gemma2", "gemma.jinja"}, {"gemma3", "gemma3.jinja"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arch);
    // The sliding window is only 16 tokens while the prompt must exceed 100, so the prompt runs
    // past the window more than six times over.
    auto model = test::make_model(std::string("server-") + c.arch + ".gguf",
                                  {"--arch", c.arch, "--type", "q8_0", "--n-embd", "128", "--sliding-window", "16",
                                   "--never-ends-early", "--chat-template", templates + c.chat_template});
    EngineServer server({}, model);
    ASSERT_TRUE(server.wait_healthy()) << server.process().output();
    auto reply = server.post("/v1/chat/completions", sanity_probe());
    ASSERT_EQ(reply.status, 200) << reply.body;
    json answer = json::parse(reply.body);
    EXPECT_EQ(answer["choices"][0]["finish_reason"], "length");
    EXPECT_EQ(answer["usage"]["completion_tokens"], 24);
    EXPECT_GT(answer["usage"]["prompt_tokens"].get<int>(), 100);
  }
}

// Sends one streamed request and takes the reply apart event by event, collecting the text, the
// finish reason, the usage and the closing [DONE]. The checks after the loop need all four, since
// each may arrive in a different event.
TEST(EngineServerTest, StreamsServerSentEventsWithUsage) {
  EngineServer server({});
  ASSERT_TRUE(server.wait_healthy());
  // unknown_field is there to show that a field the server does not know is ignored and does not
  // cause a refusal.
  json request = {{"model", "kh"},
                  {"messages", json::array({{{"role", "system"}, {"content", "Be brief."}},
                                            {{"role", "user"}, {"content", "hello"}}})},
                  {"stream", true},
                  {"max_tokens", 6},
                  {"temperature", 0.7},
                  {"seed", 42},
                  {"top_p", 0.9},
                  {"unknown_field", {{"ignored", true}}},
                  {"stream_options", {{"include_usage", true}}}};
  auto reply = server.post("/v1/chat/completions", request);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.headers["content-type"].find("text/event-stream"), std::string::npos);
  std::string text, finish;
  json usage;
  bool done = false;
  size_t pos = 0;
  while (pos < reply.body.size()) {
    // A blank line ends an event. Without one, find gives npos, substr takes the rest of the body,
    // and pos moves to the end so the loop stops.
    size_t end = reply.body.find("\n\n", pos);
    std::string event = reply.body.substr(pos, end - pos);
    pos = end == std::string::npos ? reply.body.size() : end + 2;
    // rfind with position 0 looks only at the start of the event, so this is a test for the
    // prefix. Its six characters are what substr(6) cuts off.
    ASSERT_EQ(event.rfind("data: ", 0), 0u) << event;
    std::string data = event.substr(6);
    if (data == "[DONE]") {
      done = true;
      continue;
    }
    json chunk = json::parse(data);
    // The usage is read before the check for empty choices, because a chunk that carries usage may
    // have no choices, and indexing [0] on it would not be valid.
    if (chunk.contains("usage")) usage = chunk["usage"];
    if (chunk["choices"].empty()) continue;
    const json& choice = chunk["choices"][0];
    // A delta may lack content or carry null there, for example one that only names the role, so
    // both are checked before the text is appended.
    if (choice["delta"].contains("content") && choice["delta"]["content"].is_string()) text += choice["delta"]["content"];
    if (!choice["finish_reason"].is_null()) finish = choice["finish_reason"];
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(finish, "length");
  EXPECT_EQ(usage["completion_tokens"], 6);
  EXPECT_FALSE(text.empty());

  // The same seed gives the same tempered answer.
  auto again = server.post("/v1/chat/completions", request);
  // Compares 40 characters from the first content key instead of whole bodies, which may differ in
  // fields that belong to one reply. Eleven of the 40 are the key and its quotes, which leaves 29
  // for the text and what follows it. If a reply has no content key, substr throws and the test
  // fails.
  EXPECT_EQ(again.body.substr(again.body.find("\"content\":\"")).substr(0, 40),
            reply.body.substr(reply.body.find("\"content\":\"")).substr(0, 40));
}

TEST(EngineServerTest, NeedsTheKeyExceptForHealthAndModels) {
  EngineServer server({});
  ASSERT_TRUE(server.wait_healthy());
  // A missing key and a wrong key are separate cases, and both must give 401.
  auto refused = server.post("/v1/chat/completions", sanity_probe(), false);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json::parse(refused.body)["error"]["type"], "authentication_error");
  auto wrong = test::http_request(server.port(), "GET", "/slots", {{"Authorization", "Bearer nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(test::http_request(server.port(), "GET", "/v1/models").status, 200);
  // A browser sends this preflight without the key, so it must succeed without one. The reply also
  // has to list Authorization among the allowed headers, or the browser would not send the real
  // request.
  auto preflight = test::http_request(server.port(), "OPTIONS", "/v1/chat/completions",
                                      {{"Origin", "http://127.0.0.1:5173"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers["access-control-allow-headers"].find("Authorization"), std::string::npos);
}

// Covers requests that fail at different stages: JSON that does not parse, messages of the wrong
// shape, a field of the wrong type, unsupported content and a prompt that does not fit. The server
// must answer 400 with an error object and still serve the next request.
TEST(EngineServerTest, RefusesBadRequestsAndKeepsServing) {
  EngineServer server({});
  ASSERT_TRUE(server.wait_healthy());
  std::map<std::string, std::string> headers = {{"Authorization", "Bearer " + kKey}};
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {"{not json", "not valid JSON"},
      {R"({"messages": []})", "must not be empty"},
      {R"({"messages": "hi"})", "list of messages"},
      {R"({"messages": [{"content": "no role"}]})", "role"},
      {R"({"messages": [{"role": "user", "content": "x"}], "temperature": "hot"})", "temperature"},
      {R"({"messages": [{"role": "user", "content": [{"type": "image_url", "image_url": {"url": "data:"}}]}]})",
       "image input is not supported"},
  };
  for (const auto& c : cases) {
    // Goes through http_request directly because post() takes a json value and could not send a
    // body that is not valid JSON.
    auto reply = test::http_request(server.port(), "POST", "/v1/chat/completions", headers, c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    // With exceptions turned off, a reply that is not JSON parses to a value that is not an
    // object, so the next check fails with the body printed instead of the test throwing.
    json error = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << reply.body;
    EXPECT_TRUE(error["error"]["type"].is_string());
    EXPECT_NE(error["error"]["message"].get<std::string>().find(c.expected), std::string::npos) << reply.body;
  }
  // A prompt longer than the context: the numbers the chat client reads.
  std::string long_text;
  // 400 rounds of four words make 1,600 words, well over the 1,024 tokens of context that
  // arguments() sets.
  for (int i = 0; i < 400; ++i) long_text += "the sea was calm ";
  json too_long = {{"messages", json::array({{{"role", "user"}, {"content", long_text}}})}};
  auto overflow = server.post("/v1/chat/completions", too_long);
  ASSERT_EQ(overflow.status, 400);
  json error = json::parse(overflow.body)["error"];
  EXPECT_EQ(error["n_ctx"], 1024);
  EXPECT_GT(error["n_prompt_tokens"].get<int>(), 1024);
  EXPECT_EQ(server.post("/v1/chat/completions", sanity_probe()).status, 200);
}

TEST(EngineServerTest, RefusesBodiesNestedPastTheBoundAndKeepsServing) {
  EngineServer server({});
  ASSERT_TRUE(server.wait_healthy());
  std::map<std::string, std::string> headers = {{"Authorization", "Bearer " + kKey}};
  // Gives balanced brackets: nested(3) is [[[]]], three levels deep.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string hello = R"({"role":"user","content":"hi"})";
  // Levels count from the body object; a message's content sits three deep.
  auto content = [&](std::size_t levels) {
    // The body object, the messages array and the message object are three levels, so the brackets
    // add levels - 3. For 513 levels that is 510 brackets. levels must be at least 3, since the
    // subtraction is unsigned and would wrap.
    return R"({"max_tokens":1,"messages":[{"role":"user","content":)" + nested(levels - 3) + "}]}";
  };
  // tools sits directly in the body object, which is the one level taken off: 513 levels need 512
  // brackets.
  auto tools = [&](std::size_t levels) {
    return R"({"max_tokens":1,"messages":[)" + hello + R"(],"tools":)" + nested(levels - 1) + "}";
  };
  // The same depth under metadata. Its 512-level case is answered with 200, so a field that plays
  // no part in the answer is still measured but not otherwise refused.
  auto unread = [&](std::size_t levels) {
    return R"({"max_tokens":1,"messages":[)" + hello + R"(],"metadata":)" + nested(levels - 1) + "}";
  };
  const std::string too_deep = "The request body nests arrays and objects deeper than 512 levels.";
  struct Case {
    std::string body;
    int status;
    std::string expected;
  };
  // The first two rows pin the bound from both sides: 512 levels pass and 513 are refused. The
  // rows with a million levels would exhaust the stack of a parser that recursed once per level,
  // so the refusal has to come before such a descent.
  const Case cases[] = {
      {unread(kMaxJsonDepth), 200, ""},
      {unread(kMaxJsonDepth + 1), 400, too_deep},
      {content(kMaxJsonDepth + 1), 400, too_deep},
      {tools(kMaxJsonDepth + 1), 400, too_deep},
      {content(1'000'000), 400, too_deep},
      {tools(1'000'000), 400, too_deep},
  };
  for (const auto& c : cases) {
    // The trace is cut to 80 characters because the largest bodies are about two million
    // characters long.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto reply = test::http_request(server.port(), "POST", "/v1/chat/completions", headers, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // A successful reply has no error object to compare.
    if (c.status == 200) continue;
    json error = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << reply.body;
    EXPECT_EQ(error["error"]["message"], c.expected);
  }
  EXPECT_EQ(server.post("/v1/chat/completions", sanity_probe()).status, 200);
}

TEST(EngineServerTest, TextCompletionsAndEmbeddings) {
  EngineServer chat({});
  ASSERT_TRUE(chat.wait_healthy());
  auto completion = chat.post("/v1/completions", {{"prompt", "The sea"}, {"max_tokens", 5}, {"temperature", 0}});
  ASSERT_EQ(completion.status, 200) << completion.body;
  EXPECT_TRUE(json::parse(completion.body)["choices"][0]["text"].is_string());
  EXPECT_EQ(chat.post("/v1/embeddings", {{"input", "x"}}).status, 501);  // not started for embeddings

  // A second server on the same model file, started for embeddings, runs while the chat server is
  // still up.
  EngineServer embed({"--embeddings", "--pooling", "mean", "-b", "2048", "-ub", "2048"});
  ASSERT_TRUE(embed.wait_healthy());
  auto reply = embed.post("/v1/embeddings", {{"input", json::array({"the sea was calm", "gulls over the water"})}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  json answer = json::parse(reply.body);
  ASSERT_EQ(answer["data"].size(), 2u);
  // With two inputs in one request, the index ties a vector to its input, so the second entry must
  // say 1.
  EXPECT_EQ(answer["data"][1]["index"], 1);
  const json& vector = answer["data"][0]["embedding"];
  EXPECT_EQ(vector.size(), 128u);
  double norm = 0;
  // Sums the squares without taking the root, which makes no difference when the expected length
  // is 1.
  for (const auto& v : vector) norm += v.get<double>() * v.get<double>();
  EXPECT_NEAR(norm, 1.0, 1e-6);
  EXPECT_GT(answer["usage"]["prompt_tokens"].get<int>(), 0);
}

// The embedding encoders: WordPiece with the classifier and separator tokens,
// one bidirectional pass, pooled and at unit length, equal to the numpy
// reference of the same tokens. The pooling is the --pooling flag's (as the
// backend starts the server) or, without the flag, the one the file stores.
TEST(EngineServerTest, EncoderEmbeddingsMatchTheReference) {
  const std::string text = "The harbour was quiet, gulls calling!";
  // Rows with an empty flag must follow the pooling stored in the file. Where flag and file
  // disagree the flag must win: a file that stores mean, started with --pooling cls, has to answer
  // as cls.
  struct Case {
    const char* arch;
    const char* stored;  // the file's pooling_type
    std::vector<std::string> flag;
    const char* expected;
  } cases[] = {
      {"bert", "mean", {"--pooling", "mean"}, "mean"},
      {"nomic-bert", "mean", {"--pooling", "mean"}, "mean"},
      {"bert", "cls", {}, "cls"},
      {"nomic-bert", "last", {}, "last"},
      {"bert", "mean", {"--pooling", "cls"}, "cls"},
      {"nomic-bert", "cls", {"--pooling", "last"}, "last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arch) + ", stored " + c.stored + ", expected " + c.expected);
    // The name holds both arguments that vary, so the two rows for bert with mean share one file
    // and the others get their own.
    auto path = test::make_model(std::string("server-") + c.arch + "-" + c.stored + ".gguf",
                                 {"--arch", c.arch, "--type", "f16", "--pooling-type", c.stored});
    // The model is also loaded inside the test, to get the token ids that the reference script
    // needs.
    auto model = load_model(path, {});
    ASSERT_TRUE(model) << model.error().message;
    auto tokenizer = Tokenizer::from_gguf((*model)->gguf());
    ASSERT_TRUE(tokenizer);
    std::vector<int32_t> tokens = tokenizer->encode(text, true, false);
    ASSERT_GT(tokens.size(), 4u);
    EXPECT_EQ(tokenizer->text(tokens.front()), "[CLS]");
    EXPECT_EQ(tokenizer->text(tokens.back()), "[SEP]");
    // Unknown words would all become the same token, and the comparison would then say little
    // about the vocabulary, so the text must encode without any.
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), *tokenizer->find("[UNK]")), 0);

    std::vector<std::string> extra = {"--embeddings", "-b", "2048", "-ub", "2048"};
    extra.insert(extra.end(), c.flag.begin(), c.flag.end());
    EngineServer server(extra, path);
    ASSERT_TRUE(server.wait_healthy()) << server.process().output();
    auto reply = server.post("/v1/embeddings", {{"input", text}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    json answer = json::parse(reply.body);
    // The server has to count as many tokens as the test's own tokenizer, including the two
    // special ones, before comparing the vectors means anything.
    EXPECT_EQ(answer["usage"]["prompt_tokens"].get<size_t>(), tokens.size());
    const json& ours = answer["data"][0]["embedding"];

    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(VELTO_SOURCE_DIR) + "/tests/engine_server/reference_forward.py",
                                     path.string(), "embed-pooled", c.expected};
    // The reference gets token ids and not text, so it checks the forward pass and the pooling,
    // not the tokenizer.
    for (int32_t t : tokens) argv.push_back(std::to_string(t));
    int status = -1;
    std::string raw = test::run_command(argv, &status);
    ASSERT_EQ(status, 0);
    // The script writes raw 32-bit floats, four bytes a component: a vector of 128 would be 512
    // bytes. The sizes must agree before the memcpy below, which copies as many bytes as the
    // script wrote.
    ASSERT_EQ(ours.size() * 4, raw.size());
    std::vector<float> expected(ours.size());
    std::memcpy(expected.data(), raw.data(), raw.size());
    double worst = 0;
    // Keeps the largest difference of a single component, so one bad value cannot hide in an
    // average.
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(ours[i].get<double>() - expected[i]));
    EXPECT_LT(worst, 2e-3);  // unit vectors; the cache holds halves

    // A chat request to an embedding model is refused, not run.
    EXPECT_EQ(server.post("/v1/chat/completions", sanity_probe()).status, 501);
  }
}

// No pooling means a vector per token, which the OpenAI answer has no room
// for: refused with an OpenAI-shaped error while the server keeps serving.
TEST(EngineServerTest, EmbeddingsWithoutPoolingAreRefused) {
  auto path = test::make_model("server-bert-none.gguf", {"--arch", "bert", "--type", "f16", "--pooling-type", "none"});
  EngineServer server({"--embeddings"}, path);
  ASSERT_TRUE(server.wait_healthy()) << server.process().output();
  auto reply = server.post("/v1/embeddings", {{"input", "the sea"}});
  EXPECT_EQ(reply.status, 400);
  json error = json::parse(reply.body)["error"];
  EXPECT_NE(error["message"].get<std::string>().find("'none'"), std::string::npos) << reply.body;
  EXPECT_EQ(error["type"], "invalid_request_error");
  // A refused request must leave the server healthy, not bring it down.
  EXPECT_EQ(test::http_request(server.port(), "GET", "/health").status, 200);
}

TEST(EngineServerTest, SavesAndRestoresASlotSafely) {
  test::TempEnv env;
  auto slots = env.root() / "slots";
  std::filesystem::create_directories(slots);
  EngineServer server({"--slot-save-path", slots.string()});
  ASSERT_TRUE(server.wait_healthy());
  // A chat has to run first, so that the slot holds tokens to save.
  ASSERT_EQ(server.post("/v1/chat/completions", sanity_probe()).status, 200);
  auto listing = json::parse(server.get("/slots").body);
  int64_t cached = listing[0]["n_prompt_tokens"];
  EXPECT_GT(cached, 0);

  auto saved = server.post("/slots/0?action=save", {{"filename", "kh-handoff.bin"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(std::filesystem::exists(slots / "kh-handoff.bin"));
  auto restored = server.post("/slots/0?action=restore", {{"filename", "kh-handoff.bin"}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  // Restoring must bring back exactly as many tokens as the save reported.
  EXPECT_EQ(json::parse(restored.body)["n_restored"], json::parse(saved.body)["n_saved"]);

  // The file name comes from the client, so names that climb out of the save folder or point into
  // a subfolder must be refused.
  for (const char* name : {"../escape.bin", "a/b.bin", "..", ""}) {
    EXPECT_EQ(server.post("/slots/0?action=save", {{"filename", name}}).status, 400) << name;
  }
  // Looks in the parent of the save folder, where ../escape.bin would have landed; the status
  // alone would not show that nothing was written.
  EXPECT_FALSE(std::filesystem::exists(env.root() / "escape.bin"));

  // A truncated file and a file of another model are refused whole.
  auto size = std::filesystem::file_size(slots / "kh-handoff.bin");
  std::filesystem::copy_file(slots / "kh-handoff.bin", slots / "cut.bin");
  // Cutting the file in half leaves its beginning intact, so the refusal must come from noticing
  // the lost remainder.
  std::filesystem::resize_file(slots / "cut.bin", size / 2);
  EXPECT_EQ(server.post("/slots/0?action=restore", {{"filename", "cut.bin"}}).status, 400);
  std::ofstream(slots / "foreign.bin") << "not a slot file at all";
  EXPECT_EQ(server.post("/slots/0?action=restore", {{"filename", "foreign.bin"}}).status, 400);
  // A file that is not there gives 404, which sets it apart from a file that exists but cannot be
  // used (400).
  EXPECT_EQ(server.post("/slots/0?action=restore", {{"filename", "missing.bin"}}).status, 404);

  // Another model cannot take this model's slot.
  auto other_model = test::make_model("server-other.gguf", {"--type", "q8_0", "--n-embd", "128", "--seed", "9"});
  // The other server shares the save folder, and its model has the same width of 128. The refusal
  // therefore cannot rest on the embedding width; the two models differ in tensor type and seed.
  EngineServer other({"--slot-save-path", slots.string()}, other_model);
  ASSERT_TRUE(other.wait_healthy());
  auto foreign = other.post("/slots/0?action=restore", {{"filename", "kh-handoff.bin"}});
  EXPECT_EQ(foreign.status, 400);
  EXPECT_NE(foreign.body.find("another model"), std::string::npos);

  // Without a save folder there are no slot actions.
  EngineServer plain({});
  // The server itself starts normally without the folder; it is the slot action that answers 501.
  ASSERT_TRUE(plain.wait_healthy());
  EXPECT_EQ(plain.post("/slots/0?action=save", {{"filename", "x.bin"}}).status, 501);
}

TEST(EngineServerTest, StopsGeneratingWhenTheClientDisconnects) {
  // The larger context leaves room for a long generation, so the slot is still busy when the
  // client goes away.
  EngineServer server({"--ctx-size", "32768"});
  ASSERT_TRUE(server.wait_healthy());
  json request = {{"messages", json::array({{{"role", "user"}, {"content", "hello"}}})},
                  {"stream", true},
                  {"max_tokens", 1000000}};
  std::string body = request.dump();
  std::string raw = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
  // A plain socket is used because the test has to close the connection in the middle of a reply,
  // while http_request returns a finished one.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  std::string received;
  char buffer[4096];
  // Waits for the first piece of text, so that generation has surely begun before the connection
  // is closed. The search runs over everything received so far, since the key may be split between
  // two reads.
  while (received.find("\"content\":\"") == std::string::npos) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    received.append(buffer, got);
  }
  EXPECT_EQ(server.get("/slots").status, 200);  // health and slots answer while it generates
  ::close(fd);
  // The slot goes idle long before a million tokens could have been made.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool idle = false;
  // Polls because the server notices the closed connection at a moment the test cannot see. The
  // deadline turns a slot that stays busy into a failed check instead of a hang.
  while (!idle && std::chrono::steady_clock::now() < deadline) {
    idle = !json::parse(server.get("/slots").body)[0]["is_processing"].get<bool>();
    if (!idle) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(idle);
  // Being idle is not enough: the slot must also take a new request after the abandoned one.
  EXPECT_EQ(server.post("/v1/chat/completions", sanity_probe()).status, 200);
}

TEST(EngineServerTest, StartUpFailuresStateTheirCause) {
  // A taken port.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, so the system picks a free port. getsockname then reads back which
  // one it was, and the socket stays open to keep that port taken while the server tries to use
  // it.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));
  {
    test::ChildProcess taken({KH_LLAMA_SERVER, "-m", chat_model().string(), "--port", port});
    EXPECT_EQ(taken.wait_exit(20s), 1);
    EXPECT_NE(taken.output().find("address already in use"), std::string::npos) << taken.output();
  }
  ::close(holder);

  // Starts that must fail, from a damaged or absent model file to an argument the server does not
  // accept, with a piece of the message expected for it.
  struct Case {
    std::vector<std::string> extra;
    std::filesystem::path model;
    std::string expected;
  } cases[] = {
      {{}, test::make_model("server-magic.gguf", {"--corrupt", "magic"}), "failed to load model: invalid magic"},
      {{}, test::make_model("server-cut.gguf", {"--corrupt", "truncate"}), "failed to load model"},
      {{}, test::model_folder() / "no-such-model.gguf", "failed to load model"},
      {{"--mmproj", "/tmp/projector.gguf"}, chat_model(), "mmproj"},
      {{"--no-such-flag"}, chat_model(), "Unknown argument: --no-such-flag"},
      {{"--pooling", "max"}, chat_model(), "is not a pooling type"},
      {{"--embeddings"},
       test::make_model("server-bert-rank.gguf", {"--arch", "bert", "--pooling-type", "rank"}),
       "failed to load model: unsupported model: pooling type 4"},
  };
  for (const auto& c : cases) {
    // These cases use ChildProcess directly, because EngineServer would wait for a listening line
    // that does not come.
    std::vector<std::string> argv = {KH_LLAMA_SERVER, "-m", c.model.string(), "--port", "0"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    test::ChildProcess child(argv);
    auto code = child.wait_exit(20s);
    // An empty result means the server was still running after 20 seconds, so this has to be
    // checked before the code is read.
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    // The search for the last line starts at the second-to-last character, to step over the
    // newline that ends the output. For "a\nb\n" it finds the newline after a, and the last line
    // is b. With a single line, npos + 1 wraps to 0 and the whole output is used.
    std::string output = child.output();
    // The last line states the cause.
    std::string last = output.substr(output.find_last_of('\n', output.size() - 2) + 1);
    EXPECT_NE(last.find(c.expected), std::string::npos) << output;
  }
}

TEST(EngineServerTest, AcceptsTheFullArgumentListInAnyOrder) {
  test::TempEnv env;
  // Mixes long and short flags, with and without values. bf16 as a -ctv value is one the server
  // does not support: it must say so in its output and still start.
  EngineServer server({"--mlock", "--no-mmap", "-fa", "off", "-ctk", "q8_0", "-ctv", "bf16",
                       "--slot-save-path", env.root().string()});
  ASSERT_TRUE(server.wait_healthy()) << server.process().output();
  EXPECT_NE(server.process().output().find("-ctv bf16 is not supported"), std::string::npos);
  EXPECT_EQ(server.post("/v1/chat/completions", sanity_probe()).status, 200);
}

}  // namespace
}  // namespace velto::engine_server
