// Launching: without a display; one copy per data folder, with the lock and
// socket hand-over in-process (flock locks belong to open files, so two claims
// in one process contend like two processes), the private runtime folder, and
// real `velto --browser` launches on one data folder and on two.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "desktop/onboarding_marker.h"
#include "platform/single_instance.h"
#include "support/child_process.h"
#include "support/host_address.h"
#include "support/page_socket.h"
#include "support/temp_env.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::InstanceClaim;
using platform::LaunchRequest;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::user_runtime_folder();
    ASSERT_TRUE(made) << made.error().message;
    folder = *made;
  }
  test::TempEnv env;
  fs::path folder;
};

TEST_F(SingleInstanceTest, LaterClaimOnTheSameKeyHandsItsLaunchToTheFirst) {
  auto first = InstanceClaim::take(folder, "/data/a/velto-ai", {{"--first"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->primary);

  auto second = InstanceClaim::take(folder, "/data/a/velto-ai", {{"--browser", "x y"}, "/work/here"});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second->primary);

  // Launches answered before a handler exists reach the first handler.
  std::vector<LaunchRequest> seen;
  first->primary->on_launch([&](const LaunchRequest& launch) { seen.push_back(launch); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"--browser", "x y"}));
  EXPECT_EQ(seen[0].working_folder, "/work/here");

  // A different data folder is a different copy.
  auto other = InstanceClaim::take(folder, "/data/b/velto-ai", {{}, "/"});
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_TRUE(other->primary);
}

TEST_F(SingleInstanceTest, LaunchesReachASetHandlerAsTheyCome) {
  auto first = InstanceClaim::take(folder, "key", {{}, "/"});
  ASSERT_TRUE(first && first->primary);
  std::mutex mutex;
  std::condition_variable arrived;
  int launches = 0;
  first->primary->on_launch([&](const LaunchRequest&) {
    std::lock_guard lock(mutex);
    ++launches;
    arrived.notify_all();
  });
  for (int i = 0; i < 3; ++i) {
    auto later = InstanceClaim::take(folder, "key", {{}, "/"});
    ASSERT_TRUE(later && !later->primary);
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(arrived.wait_for(lock, 5s, [&] { return launches == 3; }));
}

TEST_F(SingleInstanceTest, EndedFirstCopyLeavesTheNextOneFirst) {
  {
    auto first = InstanceClaim::take(folder, "key", {{}, "/"});
    ASSERT_TRUE(first && first->primary);
  }
  // A socket file left by a copy that crashed does not stop the next start.
  std::string socket = (folder / (platform::instance_stem("key") + ".sock")).string();
  { std::ofstream stale(socket); }
  auto next = InstanceClaim::take(folder, "key", {{}, "/"});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->primary);
}

TEST_F(SingleInstanceTest, LockHeldByACopyThatNeverAnswersFailsAtTheLimit) {
  std::string lock_path = (folder / (platform::instance_stem("key") + ".lock")).string();
  int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto claim = InstanceClaim::take(folder, "key", {{}, "/"}, 300ms);
  ::close(holder);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().message, "Another copy of Velto AI holds the single-instance lock but does not answer.");
}

TEST(UserRuntimeFolder, IsAPrivateFolderOfThisUser) {
  test::TempEnv env;
  // Without XDG_RUNTIME_DIR: a per-user folder under the temporary folder.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", (env.root() / "tmp").string());
  fs::create_directories(env.root() / "tmp");
  fs::path fallback = env.root() / "tmp" / ("velto-ai-" + std::to_string(::getuid()));
  fs::create_directories(fallback);
  fs::permissions(fallback, fs::perms(0755));
  auto made = platform::user_runtime_folder();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, fallback);
  EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link planted in its place is refused, not followed.
  fs::remove(fallback);
  fs::create_directories(env.root() / "elsewhere");
  fs::create_directory_symlink(env.root() / "elsewhere", fallback);
  auto refused = platform::user_runtime_folder();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("is not a folder of this user"), std::string::npos);

  env.set("XDG_RUNTIME_DIR", (env.root() / "runtime").string());
  auto runtime = platform::user_runtime_folder();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(*runtime, env.root() / "runtime" / "velto-ai");
}

using test::wait_for_address;

bool main_visible(test::PageSocket& page) {
  auto reply = page.window("isVisible");
  return reply.value("ok", false);
}

TEST(SingleInstanceLaunch, SecondLaunchOnTheSameDataFolderShowsTheFirstAndEnds) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  test::TempEnv env;
  env.set("OLLAMA_HOST", std::nullopt);
  ASSERT_TRUE(desktop::write_onboarding_done(true));
  test::ChildProcess first({VELTO_BINARY, "--browser"});
  auto host = wait_for_address(first);
  ASSERT_TRUE(host) << first.output();
  test::PageSocket page(host->port, host->secret);
  EXPECT_FALSE(main_visible(page));

  test::ChildProcess second({VELTO_BINARY, "--browser"});
  EXPECT_EQ(second.wait_exit(90s), 0) << second.output();
  EXPECT_NE(second.output().find("Velto AI is already running"), std::string::npos);
  EXPECT_EQ(second.output().find("Velto AI browser host: "), std::string::npos);
  EXPECT_TRUE(main_visible(page));

  // Another data folder is another copy, with a host of its own.
  test::ChildProcess separate({VELTO_BINARY, "--browser"}, {{"XDG_DATA_HOME", (env.root() / "data2").string()}});
  auto separate_host = wait_for_address(separate);
  ASSERT_TRUE(separate_host) << separate.output();
  EXPECT_NE(separate_host->port, host->port);

  separate.signal(SIGTERM);
  EXPECT_EQ(separate.wait_exit(90s), 0);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(90s), 0);
}

TEST(Launch, WithoutADisplayPointsToTheBrowserHostAndFails) {
  test::TempEnv env;
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  test::ChildProcess velto({VELTO_BINARY});
  EXPECT_EQ(velto.wait_exit(90s), 1);
  auto output = velto.output();
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_NE(output.find("velto --browser"), std::string::npos) << output;
}

// --help (and -h) lists every option the command line takes, each with its
// sentence, and ends with 0 before anything starts.
TEST(Launch, HelpListsEveryOptionWithASentence) {
  for (const char* flag : {"--help", "-h"}) {
    test::TempEnv env;
    test::ChildProcess velto({VELTO_BINARY, flag});
    EXPECT_EQ(velto.wait_exit(90s), 0) << flag;
    const std::string output = velto.output();
    EXPECT_TRUE(output.starts_with("usage: velto ")) << output;
    for (const char* option : {"--browser ", "--port N ", "--automation ", "-V, --version ", "-h, --help "}) {
      const auto at = output.find(std::string("\n  ") + option);
      ASSERT_NE(at, std::string::npos) << option << " is not listed:\n" << output;
      // The option's sentence follows on its own line.
      const auto line_end = output.find('\n', at + 1);
      EXPECT_GT(line_end - at, std::string(option).size() + 20) << option << " has no sentence:\n" << output;
    }
    EXPECT_EQ(output.find("browser host:"), std::string::npos) << output;
  }
}

// A display that refuses connections: the window module loads (every symbol
// it needs resolves against the program), GTK cannot open the display, and
// the program says so in one line and ends with 1.
TEST(Launch, WithADisplayThatRefusesConnectionsSaysSoInOneLineAndFails) {
  test::TempEnv env;
  env.set("DISPLAY", ":9999");  // no X server answers there
  env.set("WAYLAND_DISPLAY", std::nullopt);
  test::ChildProcess velto({VELTO_BINARY});
  EXPECT_EQ(velto.wait_exit(90s), 1);
  auto output = velto.output();
  EXPECT_NE(output.find("Velto AI could not open a window on this display; start it with velto --browser.\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("window module"), std::string::npos) << output;
}

}  // namespace
}  // namespace velto
