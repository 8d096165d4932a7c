// `velto --browser` as a child process, sent hostile JSON over its bridge
// WebSocket: calls and events nested at the bound, one past it and a million
// levels deep, and call ids past 32 bits. Each answers the call (or refuses
// it) and the program keeps serving.
#include <gtest/gtest.h>

#include <signal.h>

#include "core/json_duplicates.h"
#include "desktop/onboarding_marker.h"
#include "support/child_process.h"
#include "support/host_address.h"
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

}  // namespace
}  // namespace velto
