// The shell's updater operations end to end: the real program as a browser
// host whose test-build updater settings point at a loopback feed stand-in
// signed by a key made for the test, and a page speaking the bridge protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"
#include "support/update_feed.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

class ShellUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(feed.ready()) << "minisign or the feed stand-in did not start"; }
  void start(std::map<std::string, std::string> env_values = {}) {
    root = env.root() / "host";
    fs::create_directories(root);
    env_values.try_emplace("KH_UPDATER_ENDPOINT", feed.base() + "/download/latest.json");
    env_values.try_emplace("KH_UPDATER_PUBKEY", feed.pubkey());
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{kLauncher, VELTO_BINARY, root.string()},
                                                 env_values);
    address = test::wait_for_address(*velto);
    ASSERT_TRUE(address) << velto->output();
    page = open_page("main");
  }
  void TearDown() override {
    page.reset();
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }
  std::unique_ptr<test::PageSocket> open_page(const std::string& label) {
    return std::make_unique<test::PageSocket>(address->port, address->secret, label);
  }
  // One updater call; events that arrive first are kept in `events`.
  json updater(test::PageSocket& socket, const std::string& op) {
    const std::uint64_t id = ++last_id;
    socket.send({{"t", "updater"}, {"id", id}, {"op", op}});
    for (;;) {
      json message = socket.next();
      if (message.value("t", "") == "reply" && message["id"] == id) return message;
      if (message.value("t", "") == "event" && message["event"] == "update-migration") {
        events.push_back(message["payload"]);
      }
    }
  }
  json updater(const std::string& op) { return updater(*page, op); }
  fs::path staged() const { return root / "data" / "velto-ai" / "Velto.AI.AppImage.part"; }
  void publish(const std::string& bytes, const std::string& version, const json& extra = json::object()) {
    feed.publish(bytes, false, version, extra, "download/latest.json");
  }

  test::TempEnv env;
  test::UpdateFeed feed{env.root() / "feed"};
  fs::path root;
  std::unique_ptr<test::ChildProcess> velto;
  std::optional<test::HostAddress> address;
  std::unique_ptr<test::PageSocket> page;
  std::vector<json> events;
  std::uint64_t last_id = 1000;
};

TEST_F(ShellUpdaterTest, ChecksOffersOnlyNewerVersionsAndStagesAVerifiedDownload) {
  ASSERT_NO_FATAL_FAILURE(start());
  publish("same version", "3.0.11");
  const json same = updater("check");
  EXPECT_EQ(same, (json{{"t", "reply"}, {"id", last_id}, {"ok", nullptr}}));

  const std::string image(2 * 1024 * 1024 + 17, 'x');
  publish(image, "3.0.12", {{"notes", "Faster start."}, {"pub_date", "2026-12-01"}});
  EXPECT_EQ(updater("check")["ok"], (json{{"version", "3.0.12"}, {"notes", "Faster start."}, {"date", "2026-12-01"}, {"page", feed.base()}}));

  auto staged_reply = updater("download");
  ASSERT_TRUE(staged_reply.contains("ok")) << staged_reply.dump();
  EXPECT_EQ(staged_reply["ok"]["version"], "3.0.12");
  EXPECT_EQ(staged_reply["ok"]["bytes"], image.size());
  EXPECT_EQ(core::read_whole_file(staged()).value_or(""), image);
  // Progress reached the page: the start, the 512 KiB steps, the end, the check.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front(), (json{{"phase", "download"}, {"downloaded", 0}, {"total", 0}}));
  EXPECT_EQ(events[events.size() - 2], (json{{"phase", "download"}, {"downloaded", image.size()}, {"total", image.size()}}));
  EXPECT_EQ(events.back(), (json{{"phase", "verify"}, {"downloaded", image.size()}, {"total", image.size()}}));

  // The onboarding window may not use the updater, whatever it asks.
  auto onboarding = open_page("onboarding");
  for (const char* op : {"check", "download", "install"}) {
    EXPECT_EQ(updater(*onboarding, op)["err"], "The updater operation is not allowed for the window \"onboarding\".");
  }
  EXPECT_EQ(updater("upgrade")["err"], "Unknown updater operation \"upgrade\".");
}

TEST_F(ShellUpdaterTest, TamperedDownloadIsRefusedAndLeavesNothingStaged) {
  ASSERT_NO_FATAL_FAILURE(start());
  publish("the real image", "3.0.12");
  feed.put("Velto.AI.AppImage", "the evil image");
  auto reply = updater("download");
  ASSERT_TRUE(reply.contains("err")) << reply.dump();
  EXPECT_TRUE(reply["err"].get<std::string>().starts_with("the signature does not match the downloaded file: "))
      << reply.dump();
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_EQ(updater("install")["err"], "the update was not downloaded yet, so there is nothing to install");
}

TEST_F(ShellUpdaterTest, FeedAndConfigurationFaultsAnswerTheStagingTexts) {
  // Without a key the check stops before asking any server (the default build).
  ASSERT_NO_FATAL_FAILURE(start({{"KH_UPDATER_PUBKEY", ""}, {"KH_UPDATER_ENDPOINT", ""}}));
  EXPECT_EQ(updater("check")["err"], "this build has no update signing key");
  EXPECT_EQ(updater("download")["err"], "this build has no update signing key");
  EXPECT_TRUE(feed.requests().empty());
}

TEST_F(ShellUpdaterTest, BrokenManifestIsTheCheckError) {
  ASSERT_NO_FATAL_FAILURE(start());
  feed.put("download/latest.json", R"({"version": "3.0.12", "platforms": {}})");
  EXPECT_EQ(updater("check")["err"], "the update manifest has no linux-x86_64-appimage download");
}

TEST_F(ShellUpdaterTest, InstallerManagedCopyIsRefusedTheDownload) {
  // A package manager that claims the program: the install probe says "deb".
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "dpkg-query") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(start({{"PATH", bin.string() + ":" + std::getenv("PATH")}}));
  publish("image", "3.0.12");
  EXPECT_EQ(updater("check")["ok"]["version"], "3.0.12");
  EXPECT_EQ(updater("download")["err"],
            "this installation updates itself through the installer, so nothing was moved");
  EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(ShellUpdaterTest, InstallReplacesTheProgramWhichEndsSoTheNewOneStarts) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The "AppImage" is a script that records whether this host had ended
  // when it started.
  const fs::path marker = env.root() / "started";
  // (A zombie counts as ended: nothing of it runs any more.)
  const std::string script = "#!/bin/sh\nstate=$(sed 's/.*) //' /proc/" + std::to_string(velto->pid()) +
                             "/stat 2>/dev/null | cut -c1)\nif [ -z \"$state\" ] || [ \"$state\" = Z ]; then echo after; "
                             "else echo before; fi > '" + marker.string() + "'\n";
  publish(script, "3.0.12");
  ASSERT_TRUE(updater("download").contains("ok"));
  events.clear();

  // The page is sent far more than the connection holds before it asks for
  // the install, and reads none of it until the host has begun to end (its
  // other page is closed): the install's answer waits behind it in the host,
  // which must let the page take everything before the program ends.
  auto other = open_page("onboarding");
  const std::string filler(8 * 1024 * 1024, 'f');
  for (std::uint64_t id = 1; id <= 2; ++id) {
    other->send({{"t", "emit"}, {"id", id}, {"event", "filler"}, {"payload", filler}, {"target", "main"}});
    EXPECT_EQ(other->reply_to(id), (json{{"t", "reply"}, {"id", id}, {"ok", nullptr}}));
  }
  const std::uint64_t install_id = ++last_id;
  page->send({{"t", "updater"}, {"id", install_id}, {"op", "install"}});
  boost::system::error_code ended;
  try {
    for (;;) other->next();
  } catch (const boost::system::system_error& error) {
    ended = error.code();
  }
  EXPECT_EQ(ended, boost::beast::websocket::error::closed) << ended.message();

  int fillers = 0;
  json reply;
  while (reply.is_null()) {
    json message = page->next();
    if (message.value("t", "") == "reply" && message["id"] == install_id) reply = message;
    if (message.value("event", "") == "filler") {
      EXPECT_EQ(message["payload"].get_ref<const std::string&>().size(), filler.size());
      ++fillers;
    }
    if (message.value("event", "") == "update-migration") events.push_back(message["payload"]);
  }
  EXPECT_EQ(fillers, 2);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const fs::path installed = root / "data" / "velto-ai" / "Velto.AI.AppImage";
  EXPECT_EQ(reply["ok"]["exe_path"], installed.string());
  EXPECT_EQ(core::read_whole_file(installed).value_or(""), script);
  EXPECT_FALSE(fs::exists(staged()));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["phase"], "install");
  EXPECT_EQ(events[1]["phase"], "start");

  // The host ends by itself, with 0.
  page.reset();
  other.reset();
  EXPECT_EQ(velto->wait_exit(20s), 0) << velto->output();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (core::read_whole_file(marker).value_or("").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(core::read_whole_file(marker).value_or(""), "after\n");
  velto.reset();
}

}  // namespace
}  // namespace velto
