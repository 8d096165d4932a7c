// The computer commands as a page of the browser host gets them: the real
// program on the private desktop, a page socket speaking the bridge
// protocol.
#include <gtest/gtest.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Starts the program through a launch script with a scratch folder as its root, connects a page
// socket with the port and secret of the address it waits for, and plays one computer-use session
// over it. The steps depend on each other: the chat is asked about and allowed before the session
// begins, and the id from that reply is used until the session is ended. Replies have two levels:
// an outer ok or err, and inside ok the command's own ok or refusal.
TEST(ComputerThroughTheBrowserBridge, StatusSessionScreenAndArgumentErrors) {
  test::TempEnv env;
  const auto root = env.root() / "host";
  std::filesystem::create_directories(root);
  test::ChildProcess velto(
      {std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh", VELTO_BINARY, root.string()});
  auto address = test::wait_for_address(velto);
  ASSERT_TRUE(address) << velto.output();
  test::PageSocket page(address->port, address->secret);

  auto status = page.call("computer_status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["ok"], true);
  EXPECT_EQ(status["ok"]["platform"], "linux");
  EXPECT_EQ(status["ok"]["stopShortcut"], "Ctrl+Alt+Esc");
  // No native window to shrink or glow in a browser.
  EXPECT_EQ(status["ok"]["shrinks"], false);
  EXPECT_EQ(status["ok"]["glows"], false);
  EXPECT_EQ(status["ok"]["session"], nullptr);

  EXPECT_EQ(page.call("computer_chat_ask", {{"chatId", " chat-1 "}})["ok"]["ok"], true);
  EXPECT_EQ(page.call("computer_chat_answer", {{"chatId", "chat-1"}, {"allow", true}})["ok"]["ok"], true);
  auto begun = page.call("computer_session_begin", {{"options", {{"chatId", "chat-1"}}}});
  ASSERT_EQ(begun["ok"]["ok"], true) << begun.dump();
  const std::string id = begun["ok"]["session"]["id"];

  auto screen = page.call("computer_screen", {{"sessionId", id}, {"options", {{"format", "png"}}}});
  // The reply can hold a whole encoded image, so a failure prints just its first 400 characters.
  ASSERT_EQ(screen["ok"]["ok"], true) << screen.dump().substr(0, 400);
  EXPECT_EQ(screen["ok"]["mime"], "image/png");
  EXPECT_EQ(screen["ok"]["width"], 1568);
  EXPECT_FALSE(screen["ok"]["image"].get<std::string>().empty());
  // The id must match in case too: its upper-case copy finds no session. That needs an id with at
  // least one letter in it, or the two would be equal.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto wrong_case = page.call("computer_screen", {{"sessionId", upper}, {"options", {{"noImage", true}}}});
  EXPECT_EQ(wrong_case["ok"]["refusal"]["code"], "no_session");

  auto camera = page.call("computer_permission_request", {{"permission", "camera"}});
  ASSERT_TRUE(camera.contains("err")) << camera.dump();
  EXPECT_TRUE(camera["err"].get<std::string>().starts_with("invalid args")) << camera.dump();
  EXPECT_EQ(page.call("computer_permission_request", {{"permission", "accessibility"}})["ok"]["permissions"]["needed"],
            false);
  // A repeated member of an action is refused where the JSON arrives.
  page.send_text(R"({"t":"invoke","id":900,"cmd":"computer_action","args":{"sessionId":")" + id +
                 R"(","request":{"action":{"type":"click","x":1,"x":2,"y":3}}}})");
  // The action went out as raw text because a json object keeps one value per key and could not
  // hold x twice. Its reply is fetched by the 900 written into that text.
  EXPECT_EQ(page.reply_to(900)["err"], "invalid args `request` for command `computer_action`: duplicate field `x`");
  auto frame = page.call("computer_action",
                         {{"sessionId", id}, {"request", {{"action", {{"type", "click"}, {"x", 1}, {"y", 2}}}, {"frameId", -1}}}});
  EXPECT_TRUE(frame["err"].get<std::string>().starts_with("invalid args `request`")) << frame.dump();
  // No native main window: the surface stays the window.
  EXPECT_EQ(page.call("computer_surface", {{"mode", "panel"}, {"active", true}})["ok"],
            (nlohmann::json{{"ok", true}, {"mode", "window"}, {"glow", false}, {"glass", true}, {"corner", "top_right"}}));
  EXPECT_EQ(page.call("computer_session_end", {{"sessionId", id}})["ok"]["ok"], true);

  // env is declared before velto, so it outlives the process object whose program works in its
  // folder.
  velto.signal(SIGTERM);
  velto.wait_exit(10s);
}

}  // namespace
}  // namespace velto
