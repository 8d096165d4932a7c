// `velto --browser` as a child process, sent hostile JSON over its bridge
// WebSocket: calls and events nested at the bound, one past it and a million
// levels deep, call ids past 32 bits, and every member of every message kind
// in every form (bridge_message_table.h). Each answers the call (or refuses
// it) and the program keeps serving.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>

#include "core/json_duplicates.h"
#include "desktop/bridge_message_table.h"
#include "desktop/onboarding_marker.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/loopback_port.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

class HostileJsonBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("OLLAMA_HOST", "http://127.0.0.1:9");
    ASSERT_TRUE(desktop::write_onboarding_done(true));
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{VELTO_BINARY, "--browser"});
    auto address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<test::PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    if (!velto) return;
    velto->signal(SIGTERM);
    EXPECT_EQ(velto->wait_exit(20s), 0) << velto->output();
  }
  // The program still answers a plain call.
  void expect_alive(uint64_t id) {
    page->send({{"t", "invoke"}, {"id", id}, {"cmd", "is_onboarding_done"}, {"args", json::object()}});
    EXPECT_EQ(page->reply_to(id)["ok"], true);
  }

  test::TempEnv env;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<test::PageSocket> page;
};

TEST_F(HostileJsonBridge, DeepArgumentsAndPayloadsAreRefusedPastTheBound) {
  const std::string too_deep = core::json_too_deep_message();
  struct Case {
    std::size_t levels;  // of the whole message
    bool accepted;
  };
  const Case cases[] = {{core::kMaxJsonDepth, true}, {core::kMaxJsonDepth + 1, false}, {1'000'000, false}};
  uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    // The message and its arguments object are two of the levels.
    page->send_text(R"({"t":"invoke","id":)" + std::to_string(++id) +
                    R"(,"cmd":"is_onboarding_done","args":{"deep":)" + nested(c.levels - 2) + "}}");
    auto reply = page->reply_to(id);
    if (c.accepted) {
      EXPECT_EQ(reply["ok"], true) << reply.dump();
    } else {
      EXPECT_EQ(reply["err"], too_deep);
    }
    // An event payload: the message is one level.
    page->send_text(R"({"t":"emit","id":)" + std::to_string(++id) + R"(,"event":"deep-test","payload":)" +
                    nested(c.levels - 1) + "}");
    reply = page->reply_to(id);
    if (c.accepted) {
      EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    } else {
      EXPECT_EQ(reply["err"], too_deep);
    }
    expect_alive(++id);
  }
}

TEST_F(HostileJsonBridge, CallIdsComeBackAsSent) {
  struct Case {
    uint64_t id;
    bool accepted;
  };
  const Case cases[] = {{(uint64_t{1} << 32) + 1, true},
                        {(uint64_t{1} << 53) - 1, true},
                        {uint64_t{1} << 53, false},
                        {~uint64_t{0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    page->send({{"t", "invoke"}, {"id", c.id}, {"cmd", "is_onboarding_done"}, {"args", json::object()}});
    auto reply = page->reply_to(c.id);
    EXPECT_EQ(reply["id"].get<uint64_t>(), c.id);
    if (c.accepted) {
      EXPECT_EQ(reply["ok"], true) << reply.dump();
    } else {
      EXPECT_EQ(reply["err"], "The call id " + std::to_string(c.id) + " is larger than 9007199254740991.");
    }
  }
  expect_alive(1);
}

// The message as the page's shell script sends it: the kind as "t", a call id.
json as_sent(json message, uint64_t id) {
  if (message.contains("kind")) {
    message["t"] = message["kind"];
    message.erase("kind");
  }
  message["id"] = id;
  return message;
}

TEST_F(HostileJsonBridge, EveryMemberOfEveryMessageInEveryFormIsAnsweredAndTheProgramLives) {
  uint64_t id = 0;
  for (const auto& c : test::bridge_cases()) {
    SCOPED_TRACE(c.name + " " + c.message.dump());
    page->send(as_sent(c.message, ++id));
    auto reply = page->reply_to(id);
    ASSERT_TRUE(reply.contains("ok") || reply.contains("err")) << reply.dump();
    if (c.refused) {
      EXPECT_TRUE(reply.contains("err")) << reply.dump();
    }
    // A refusal comes from the reader, not from the pool's wrapper catching a throw.
    if (reply.contains("err")) {
      EXPECT_EQ(reply["err"].get<std::string>().find("could not be handled"), std::string::npos) << reply.dump();
    }
  }
  // The messages that ended the program before, as they were sent.
  const json earlier[] = {
      {{"t", "window"}, {"op", 5}},           {{"t", "window"}, {"op", {{"a", 1}}}},
      {{"t", "window"}, {"op", nullptr}},     {{"t", "openUrl"}, {"url", 5}},
      {{"t", "openUrl"}, {"url", nullptr}},   {{"t", "emit"}, {"event", 5}},
      {{"t", "emit"}, {"event", {1}}},        {{"t", "emit"}, {"event", "e"}, {"target", 5}},
      {{"t", "emit"}, {"event", "e"}, {"target", {1}}},
  };
  for (const auto& message : earlier) {
    json sent = message;
    sent["id"] = ++id;
    page->send(sent);
    EXPECT_TRUE(page->reply_to(id).contains("err")) << sent.dump();
  }
  // Without a usable call id there is nothing to answer: the message is
  // dropped with one line in the log, and the page's next call is answered.
  const std::optional<json> no_ids[] = {std::nullopt,      json(nullptr), json("3"), json::array({3}),
                                        json{{"a", 3}}, json(-3),      json(3.5)};
  for (const auto& bad : no_ids) {
    json sent = {{"t", "window"}, {"op", 5}};
    if (bad) sent["id"] = *bad;
    page->send(sent);
  }
  page->send({{"t", "invoke"}, {"id", ++id}, {"cmd", "is_onboarding_done"}, {"args", json::object()}});
  json next = page->next();
  while (next.value("t", "") == "event") next = page->next();
  EXPECT_EQ(next["id"], id) << "a message without a call id was answered: " << next.dump();
  EXPECT_EQ(next["ok"], true);

  velto->signal(SIGTERM);
  ASSERT_EQ(velto->wait_exit(20s), 0) << velto->output();
  std::string output = velto->output();
  std::size_t dropped = 0;
  for (auto at = output.find("that has no call id"); at != std::string::npos;
       at = output.find("that has no call id", at + 1)) {
    ++dropped;
  }
  EXPECT_EQ(dropped, std::size(no_ids)) << output;
  velto.reset();
}

// A reply channel rides in a call's arguments as {"__channel": id}; every
// other form of it is refused through the command's argument reader.
TEST_F(HostileJsonBridge, ChannelReferencesInEveryFormAreAnsweredAndTheProgramLives) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/";
  struct Case {
    std::optional<json> reference;
    bool refused;
  };
  const Case cases[] = {
      {std::nullopt, true},           {json(nullptr), true},
      {json(7), true},                {json("7"), true},
      {json::array({7}), true},       {json{{"a", 7}}, true},
      {json{{"__channel", "7"}}, true}, {json{{"__channel", -7}}, true},
      {json{{"__channel", 7.5}}, true}, {json{{"__channel", uint64_t{1} << 40}}, true},
      {json{{"__channel", nullptr}}, true}, {json{{"__channel", 7}}, false},
  };
  uint64_t id = 0;
  for (const auto& c : cases) {
    json args = {{"url", url}};
    if (c.reference) args["onChunk"] = *c.reference;
    SCOPED_TRACE(args.dump());
    page->send({{"t", "invoke"}, {"id", ++id}, {"cmd", "proxy_localhost_stream_chunked"}, {"args", args}});
    auto reply = page->reply_to(id);
    ASSERT_TRUE(reply.contains("err")) << reply.dump();  // the port is closed
    const std::string error = reply["err"];
    EXPECT_EQ(error.find("`onChunk`") != std::string::npos, c.refused) << error;
  }
  expect_alive(++id);
}

}  // namespace
}  // namespace velto
