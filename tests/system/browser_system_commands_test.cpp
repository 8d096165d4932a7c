// The system commands end to end: the real program as a browser host, a page
// socket speaking the bridge protocol, and the replies as a page gets them.
#include <utility>

#include <boost/asio/connect.hpp>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/loopback_port.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

const std::string kLauncher = std::string(VELTO_SOURCE_DIR) + "/tests/support/launch_browser_host.sh";

using test::PageSocket;

// Starting the program is left to each test through start(), not SetUp, because the scripted
// dialog answers differ per test and must be on disk before the program runs.
class BrowserSystemCommands : public ::testing::Test {
 protected:
  // Each string becomes one line of the answer file and must already be JSON text, such as null or
  // a quoted path. An empty list gives an empty file, so any dialog would be cancelled.
  void start(const std::vector<std::string>& dialog_answers) {
    root = env.root() / "host";
    fs::create_directories(root);
    answers = env.root() / "answers.jsonl";
    std::ofstream out(answers);
    for (const auto& line : dialog_answers) out << line << "\n";
    // Closing flushes the lines; the program started next could otherwise find the file
    // incomplete.
    out.close();
    velto = std::make_unique<test::ChildProcess>(std::vector<std::string>{kLauncher, VELTO_BINARY, root.string()},
                                                 std::map<std::string, std::string>{{"KH_DIALOG_ANSWERS", answers.string()}});
    auto address = test::wait_for_address(*velto);
    // A fatal assertion leaves only this helper, not the calling test. That is why the tests wrap
    // the call in ASSERT_NO_FATAL_FAILURE; without it they would go on with a null page.
    ASSERT_TRUE(address) << velto->output();
    page = std::make_unique<PageSocket>(address->port, address->secret);
  }
  void TearDown() override {
    page.reset();
    // Null when a test ended before the program was created.
    if (velto) {
      velto->signal(SIGTERM);
      velto->wait_exit(10s);
      if (HasFailure()) ADD_FAILURE() << "program output:\n" << velto->output();
    }
  }

  // Members are destroyed in reverse order, so the socket and the process go before the
  // environment whose folders they use.
  test::TempEnv env;
  fs::path root;
  fs::path answers;
  std::unique_ptr<test::ChildProcess> velto;
  std::unique_ptr<PageSocket> page;
};

TEST_F(BrowserSystemCommands, FactsTimeInstallMethodAndHealthReachThePage) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  auto info = page->call("system_info");
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  EXPECT_EQ(info["ok"]["os"], "linux");
  EXPECT_GT(info["ok"]["cpuCount"].get<int>(), 0);

  auto time = page->call("get_current_time");
  ASSERT_TRUE(time.contains("ok")) << time.dump();
  EXPECT_TRUE(time["ok"]["iso_utc"].get<std::string>().ends_with("Z"));

  auto method = page->call("install_method");
  ASSERT_TRUE(method.contains("ok")) << method.dump();
  // The build path may run through symbolic links, while the program reports its resolved path.
  EXPECT_EQ(method["ok"]["exe_path"], fs::canonical(VELTO_BINARY).string());

  const std::string lm_studio = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/v1";
  auto health = page->call("system_health", {{"lmStudioBase", lm_studio}});
  ASSERT_TRUE(health.contains("ok")) << health.dump();
  EXPECT_EQ(health["ok"]["version"], "3.0.11");
  EXPECT_EQ(health["ok"]["lm_studio"]["status"], "unreachable") << health.dump();
  EXPECT_EQ(health["ok"]["lm_studio"]["endpoint"], lm_studio + "/models");
  EXPECT_EQ(health["ok"]["ollama"]["status"], "unreachable");
}

TEST_F(BrowserSystemCommands, PickFolderAnswersFromTheScriptedDialog) {
  // Spelled out from env.root(), because root stays empty until start() runs.
  const fs::path project = env.root() / "host" / "home" / "project";
  fs::create_directories(project);
  // One answer is used per pick_folder call below, in this order: a cancel, the filesystem root,
  // the project with a trailing slash, and the project without it. dump() adds the quotes and
  // escapes that make a path a JSON line.
  ASSERT_NO_FATAL_FAILURE(start({"null", "\"/\"", nlohmann::json(project.string() + "/").dump(),
                                 nlohmann::json(project.string()).dump()}));
  const fs::path roots_file = root / "data" / "velto-ai" / "workspace-roots.json";

  EXPECT_EQ(page->call("pick_folder", {{"defaultPath", ""}})["ok"], nullptr);
  EXPECT_EQ(page->call("pick_folder", {{"asWorkspace", true}})["err"],
            "Not an allowed workspace folder (a drive or filesystem root is not a workspace): /");
  EXPECT_EQ(page->call("pick_folder", {{"asWorkspace", true}})["ok"], project.string() + "/");
  EXPECT_EQ(page->call("pick_folder", {{"asWorkspace", true}})["ok"], project.string());
  // Two accepted picks leave one entry: the form with the trailing slash and the form without it
  // count as the same folder, stored without the slash, though each reply kept the form picked.
  // The refused "/" left nothing. An unreadable file becomes JSON null and fails the comparison
  // instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(core::read_whole_file(roots_file).value_or("null")),
            nlohmann::json::array({project.string()}));
  // The script is used up: cancelled.
  EXPECT_EQ(page->call("pick_folder")["ok"], nullptr);
}

TEST_F(BrowserSystemCommands, GitDetectionReachesThePage) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  auto git = page->call("check_git_installed");
  ASSERT_TRUE(git.contains("ok")) << git.dump();
  // The five keys are the ones checked below, so an added field fails here. The test needs git
  // installed on the machine that runs it.
  EXPECT_EQ(git["ok"].size(), 5u) << git.dump();
  EXPECT_EQ(git["ok"]["installed"], true);
  EXPECT_EQ(git["ok"]["native"], true);
  EXPECT_TRUE(git["ok"]["version"].get<std::string>().starts_with("git version")) << git.dump();
  EXPECT_EQ(git["ok"]["hint"], nullptr);
  EXPECT_EQ(git["ok"]["download_url"], "https://git-scm.com/download/linux");
}

}  // namespace
}  // namespace velto
