// The proxy commands as the interface calls them: through the real command
// table and the dispatcher, with the arguments the page sends.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/proxy_fixture.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "support/program_table.h"
#include "../core/dispatch_fixture.h"

namespace velto::backends {
namespace {

using nlohmann::json;

// Records what a command sends on the one channel the page opened.
class RecordingReplyChannel : public core::ReplyChannel, public core::ChannelResolver {
 public:
  // The mutex is shared with messages(), so a test can copy the list while a command on a runtime
  // thread is still sending. The empty return value is success, which tells the sender to carry
  // on.
  core::Status send(const json& message) override {
    std::lock_guard hold(mutex_);
    messages_.push_back(message);
    return {};
  }
  // The id from the page is ignored, so a value such as {"id": 7} leads here. The returned pointer
  // shares ownership with an empty pointer: it refers to this object but does not keep it alive,
  // so the test must hold the channel for the whole call.
  std::shared_ptr<core::ReplyChannel> resolve(const json&) override {
    return std::shared_ptr<core::ReplyChannel>(std::shared_ptr<void>(), this);
  }
  std::vector<json> messages() {
    std::lock_guard hold(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> messages_;
};

// Joins the fixture's AppState to a full command table, a runtime and a dispatcher, so that a test
// names a command and gets back the answer the page would see.
class ProxyCommands : public test::ProxyFixture {
 protected:
  // Dispatches one call and blocks until its answer is logged, for at most 20 seconds. EXPECT is
  // used because ASSERT cannot appear in a function that returns a value. On a timeout the caller
  // gets the error "no answer" instead of an index past the end of an empty list.
  core::CommandAnswer call(const std::string& name, json args,
                           std::shared_ptr<core::ChannelResolver> channels = nullptr) {
    velto::test::AnswerLog log;
    auto record = velto::test::make_call(name, std::move(args), log);
    record.channels = std::move(channels);
    core::dispatch_call(dispatcher_, std::move(record));
    EXPECT_TRUE(log.wait_for(1, std::chrono::seconds(20))) << name;
    auto answers = log.answers();
    return answers.empty() ? core::CommandAnswer(std::unexpected(std::string("no answer"))) : answers[0];
  }

  size_t requests_seen() {
    size_t count = 0;
    for (const auto& entry : server().log()) count += entry.value("event", "") == "request";
    return count;
  }

  // Order matters here: dispatcher_ is built from the table and the runtime, so both must be
  // declared before it, and it is destroyed before them.
  velto::test::ProgramTable program_{state};
  core::Runtime runtime_{1, 1};
  core::Dispatcher dispatcher_{program_.table, runtime_};
};

TEST_F(ProxyCommands, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  const std::string echo = server().url("/echo");
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // The rows cover a missing key, a null, a wrong type and a negative number. The error names the
  // top-level argument even when the bad value sits inside it: the 1 under "x-a" is reported for
  // `headers`. A number sent as text, "100", is refused and not converted.
  const Case cases[] = {
      {"proxy_localhost", json::object(),
       "invalid args `url` for command `proxy_localhost`: command proxy_localhost missing required key url"},
      {"proxy_localhost", {{"url", nullptr}},
       "invalid args `url` for command `proxy_localhost`: invalid type: null, expected a string"},
      {"proxy_localhost", {{"url", echo}, {"headers", {{"x-a", 1}}}},
       "invalid args `headers` for command `proxy_localhost`: invalid type: integer `1`, expected a string"},
      {"proxy_localhost", {{"url", echo}, {"timeoutMs", -5}},
       "invalid args `timeoutMs` for command `proxy_localhost`: invalid value: integer `-5`, expected u64"},
      {"proxy_localhost", {{"url", echo}, {"timeoutMs", "100"}},
       "invalid args `timeoutMs` for command `proxy_localhost`: invalid type: string \"100\", expected u64"},
      {"proxy_localhost_stream_chunked", {{"url", echo}},
       "invalid args `onChunk` for command `proxy_localhost_stream_chunked`: command "
       "proxy_localhost_stream_chunked missing required key onChunk"},
      {"cancel_proxy_call", json::object(),
       "invalid args `callId` for command `cancel_proxy_call`: command cancel_proxy_call missing required key callId"},
      {"register_openai_host", {{"host", 5}},
       "invalid args `host` for command `register_openai_host`: invalid type: integer `5`, expected a string"},
      {"fetch_external", {{"url", "https://example.com/"}, {"authToken", false}},
       "invalid args `authToken` for command `fetch_external`: invalid type: boolean `false`, expected a string"},
  };
  size_t before = requests_seen();
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.args.dump();
  }
  EXPECT_EQ(requests_seen(), before);
}

TEST_F(ProxyCommands, CallsAndCancelsThroughTheTable) {
  auto echoed = call("proxy_localhost", {{"url", server().url("/echo")}, {"method", "PUT"}, {"body", "hi"}});
  ASSERT_TRUE(echoed) << echoed.error();
  // The command answers with the response body as one string, so the JSON inside it needs a parse
  // of its own.
  EXPECT_EQ(json::parse(echoed->get<std::string>())["method"], "PUT");

  // A cancel that arrives before the call registers still cancels it.
  EXPECT_TRUE(call("cancel_proxy_call", {{"callId", "early"}}));
  auto cancelled = call("proxy_localhost", {{"url", server().url("/echo")}, {"callId", "early"}});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "proxy_localhost: cancelled");

  // The same text as a stream id leaves calls alone.
  EXPECT_TRUE(call("cancel_proxy_stream", {{"streamId", "shared"}}));
  // A cancel sent ahead of its call is remembered, as "early" showed. If streams and calls shared
  // one set of ids, this call would come back as cancelled.
  EXPECT_TRUE(call("proxy_localhost", {{"url", server().url("/echo")}, {"callId", "shared"}}));
}

TEST_F(ProxyCommands, ChunkedPiecesTravelAsBytesAndEndWithAnEmptyMessage) {
  auto channel = std::make_shared<RecordingReplyChannel>();
  // The query decodes to the pieces "data: one\n" and "two". The value under onChunk only has to
  // be present, since the recording channel resolves whatever it is given.
  auto answer = call("proxy_localhost_stream_chunked",
                     {{"url", server().url("/stream?piece=data%3A%20one%0A&piece=two&then=end")},
                      {"onChunk", {{"id", 7}}}},
                     channel);
  ASSERT_TRUE(answer) << answer.error();
  // The answer itself carries no data; the body travels on the channel alone.
  EXPECT_TRUE(answer->is_null());
  std::string joined;
  auto messages = channel->messages();
  ASSERT_FALSE(messages.empty());
  for (size_t i = 0; i < messages.size(); ++i) {
    ASSERT_TRUE(messages[i].is_binary()) << messages[i];
    const auto& bytes = messages[i].get_binary();
    // Both directions are checked at once. With three messages, indexes 0 and 1 must hold bytes
    // and index 2 must be empty. How many messages carry the body is left open, so only the joined
    // text is compared.
    EXPECT_EQ(bytes.empty(), i + 1 == messages.size()) << "only the last message is empty";
    joined.append(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(joined, "data: one\ntwo");
}

}  // namespace
}  // namespace velto::backends
