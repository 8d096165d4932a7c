/*
 * Tests the self-update of an AppImage copy against a local feed. Staging downloads an image to a
 * ".part" file and checks its signature, finishing installs that file and starts the new version,
 * and a separate check asks whether a newer version is offered. What was staged is remembered
 * inside the process between the two steps, so the fixture forgets it before and after a test. The
 * full installation runs in a child process made from this same test program, because the new
 * version may start only after the installing process has ended.
 */
#include "app/self_migrate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "process/child_run.h"
#include "support/child_process.h"
#include "support/temp_env.h"
#include "support/update_feed.h"

namespace velto::core {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Carries the child's configuration as JSON. Its presence is what turns the test at the end from a
// skipped one into the child's work.
constexpr const char* kChildConfig = "KH_TEST_MIGRATE_CHILD";

void write(const fs::path& file, const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  // Set explicitly after writing, so the mode does not depend on the umask of the test run.
  fs::permissions(file, mode);
}

// A missing file reads as empty text, which lets the last wait loop poll for a file that does not
// exist yet.
std::string read(const fs::path& file) {
  auto text = read_whole_file(file);
  return text ? *text : std::string();
}

using test::run_tool;
using test::UpdateFeed;

std::string random_bytes(size_t size) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 generator(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

InstallMethod kind(const std::string& name) { return InstallMethod{name, "/opt/velto", false}; }

class SelfMigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_staged_update_for_tests();
    ASSERT_TRUE(feed.ready()) << "minisign or the feed stand-in did not start";
    // The real probe is replaced, so the outcome does not depend on how the test program itself
    // was installed. An "appimage" copy may migrate; "deb" and "rpm" copies are refused further
    // down.
    options.install_probe = [] { return kind("appimage"); };
    options.request_timeout = 5s;
  }
  void TearDown() override { forget_staged_update_for_tests(); }

  void use(std::vector<std::string> endpoints) {
    options.updater = {{"endpoints", endpoints}, {"pubkey", feed.pubkey()}};
  }
  MigrationAnswer stage() { return self_migrate_stage(options, [this](const nlohmann::json& e) { events.push_back(e); }); }
  MigrationAnswer finish() { return self_migrate_finish(options, [this](const nlohmann::json& e) { events.push_back(e); }); }
  // The download lies beside its final place under the final name plus ".part", so an unfinished
  // or rejected image is not mistaken for the installed program.
  fs::path staged() { return env.data_home() / "velto-ai" / "Velto.AI.AppImage.part"; }

  // Has to be declared before the feed, whose construction below already uses this root folder.
  test::TempEnv env;
  UpdateFeed feed{env.root()};
  SelfMigrateOptions options;
  std::vector<nlohmann::json> events;
};

TEST_F(SelfMigrateTest, StagesFromTheFirstGoodEndpointWithProgress) {
  const std::string image = random_bytes(3 * 1024 * 1024);
  feed.publish(image);
  // The first address is not published, so staging has to go on to the second. Its placeholders
  // are filled in all the same, as the recorded request with linux, x86_64 and 3.0.11 shows.
  use({feed.base() + "/feeds/{{target}}/{{arch}}/{{current_version}}.json", feed.base() + "/manifest.json"});

  auto answer = stage();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (nlohmann::json{{"version", "3.1.0"}, {"bytes", image.size()}, {"staged", staged().string()}}));
  EXPECT_EQ(read(staged()), image);
  // The staged image is readable and writable for its owner but not executable; the installed file
  // gets its execute bits when the update is finished.
  EXPECT_EQ(fs::status(staged()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto requests = feed.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "/feeds/linux/x86_64/3.0.11.json");
  EXPECT_EQ(requests[1], "/manifest.json");

  // "download" 0/0, one about every 512 KiB, a final one, then "verify".
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), (nlohmann::json{{"phase", "download"}, {"downloaded", 0}, {"total", 0}}));
  EXPECT_EQ(events.back(), (nlohmann::json{{"phase", "verify"}, {"downloaded", image.size()}, {"total", image.size()}}));
  const nlohmann::json& last = events[events.size() - 2];
  EXPECT_EQ(last, (nlohmann::json{{"phase", "download"}, {"downloaded", image.size()}, {"total", image.size()}}));
  uint64_t previous = 0;
  // Leaves out the opening 0/0 event and the two closing ones, which were checked above, so the
  // loop sees just the periodic reports.
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "download");
    EXPECT_EQ(events[i]["total"], image.size());
    const uint64_t now = events[i]["downloaded"].get<uint64_t>();
    // A report is due once 512 KiB or more have arrived since the last one. A received block may
    // overshoot that mark, but not by a whole further step.
    EXPECT_GE(now - previous, 524'288u);
    EXPECT_LT(now - previous, 2 * 524'288u);
    previous = now;
  }
  // Three events are fixed, the rest are periodic. The 3 MiB image holds six steps of 512 KiB, and
  // the overshoot of the reports may cost one of them, so five must remain.
  EXPECT_GE(events.size() - 3, 5u);
}

TEST_F(SelfMigrateTest, LegacySignaturesAreAccepted) {
  feed.publish("small image", /*legacy=*/true);
  use({feed.base() + "/manifest.json"});
  auto answer = stage();
  EXPECT_TRUE(answer) << answer.error().message;
}

TEST_F(SelfMigrateTest, FeedFaultsAnswerTheLastFailure) {
  nlohmann::json good = feed.publish("image bytes");
  // Drops one key from the otherwise good platform entry, so the failure can be put down to that
  // key alone.
  auto without = [&](const std::string& key) {
    nlohmann::json spoiled = good;
    spoiled["platforms"]["linux-x86_64-appimage"].erase(key);
    return spoiled.dump();
  };
  feed.put("not-json.json", "{\"version\": ");
  feed.put("no-version.json", R"({"platforms": {}})");
  feed.put("no-platform.json", R"({"version": "3.1.0", "platforms": {"windows-x86_64": {}}})");
  feed.put("no-url.json", without("url"));
  feed.put("no-signature.json", without("signature"));
  struct Case {
    std::string endpoint;
    std::string text;  // the start of the answer
  };
  const Case cases[] = {
      {"/missing.json", "the update server answered 404"},
      {"/not-json.json", "the update server did not answer with valid JSON: "},
      {"/no-version.json", "the update manifest has no version"},
      {"/no-platform.json", "the update manifest has no linux-x86_64-appimage download"},
      {"/no-url.json", "the linux-x86_64-appimage download has no url"},
      {"/no-signature.json", "the linux-x86_64-appimage download has no signature"},
  };
  for (const Case& c : cases) {
    // The first endpoint fails differently, so the answer is the second's.
    use({feed.base() + "/missing-first.json", feed.base() + c.endpoint});
    auto answer = stage();
    ASSERT_FALSE(answer) << c.endpoint;
    // Compared by its start, because some of these texts go on with a detail from the parser.
    EXPECT_TRUE(answer.error().message.starts_with(c.text)) << c.endpoint << ": " << answer.error().message;
    EXPECT_FALSE(fs::exists(staged()));
  }
  // No server is expected on this loopback port, so the connection itself fails and the message
  // speaks of reaching the server, not of its answer.
  use({"http://127.0.0.1:1/manifest.json"});
  auto unreachable = stage();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("the update server could not be reached: ")) << unreachable.error().message;
}

TEST_F(SelfMigrateTest, ConfigurationFaults) {
  struct Case {
    nlohmann::json updater;
    std::string text;
  };
  const std::string endpoint = feed.base() + "/manifest.json";
  // An empty key counts the same as a missing one. Endpoints that are not texts are passed over,
  // so the list of 1 and null leaves no server, just like a configuration without the list.
  const Case cases[] = {
      {nullptr, "this build has no updater configuration"},
      {{{"endpoints", nlohmann::json::array({endpoint})}}, "this build has no update signing key"},
      {{{"endpoints", nlohmann::json::array({endpoint})}, {"pubkey", ""}}, "this build has no update signing key"},
      {{{"endpoints", {1, nullptr}}, {"pubkey", "a2V5"}}, "this build has no update server configured"},
      {{{"pubkey", "a2V5"}}, "this build has no update server configured"},
  };
  for (const Case& c : cases) {
    options.updater = c.updater;
    EXPECT_EQ(stage().error().message, c.text) << c.updater.dump();
    // The check and the staging have to explain a faulty configuration in the same words.
    EXPECT_EQ(check_for_update(options).error().message, c.text) << c.updater.dump();
  }
}

TEST_F(SelfMigrateTest, CheckOffersOnlyANewerVersionWithItsNotes) {
  use({feed.base() + "/releases/latest/download/latest.json"});
  // The page offered to the user is the manifest's address without its "/download/latest.json"
  // end.
  const std::string page = feed.base() + "/releases/latest";
  struct Case {
    std::string version;
    nlohmann::json extra;
    nlohmann::json offer;
  };
  const Case cases[] = {
      {"3.0.12", {{"notes", "Faster start."}, {"pub_date", "2026-12-01T10:00:00Z"}},
       {{"version", "3.0.12"}, {"notes", "Faster start."}, {"date", "2026-12-01T10:00:00Z"}, {"page", page}}},
      // Absent or non-text notes and dates read as empty texts.
      {"v3.1", {{"notes", 7}}, {{"version", "v3.1"}, {"notes", ""}, {"date", ""}, {"page", page}}},
      {"3.0.11", {{"notes", "same"}}, nullptr},
      {"3.0.11.0", {}, nullptr},
      {"3.0.9", {}, nullptr},
      {"2.9.99", {}, nullptr},
  };
  for (const Case& c : cases) {
    feed.publish("image", false, c.version, c.extra, "releases/latest/download/latest.json");
    auto offer = check_for_update(options);
    ASSERT_TRUE(offer) << offer.error().message;
    EXPECT_EQ(*offer, c.offer) << c.version;
  }
  // The check downloads nothing.
  EXPECT_FALSE(fs::exists(staged()));
  // A broken manifest is the check's error, with the staging's text.
  feed.put("releases/latest/download/latest.json", "{\"version\": ");
  EXPECT_TRUE(check_for_update(options).error().message.starts_with("the update server did not answer with valid JSON: "));
}

TEST_F(SelfMigrateTest, BadKeysAndSignaturesLeaveNoStagedFile) {
  nlohmann::json manifest = feed.publish("the real image");
  use({feed.base() + "/manifest.json"});
  const std::string good_key = feed.pubkey();

  // A tampered image fails the signature.
  feed.put("Velto.AI.AppImage", "the evil image");
  auto tampered = stage();
  ASSERT_FALSE(tampered);
  EXPECT_TRUE(tampered.error().message.starts_with("the signature does not match the downloaded file: ")) << tampered.error().message;
  EXPECT_FALSE(fs::exists(staged()));

  // Puts the intact image back, so the failures that follow come from the keys.
  feed.publish("the real image");
  struct Case {
    std::string pubkey;
    std::string text;
  };
  const Case cases[] = {
      {"not base64!", "the public key is not valid base64: "},
      {files::encode_base64("untrusted comment: x\nRWQ=\n"), "the public key could not be read: "},
  };
  for (const Case& c : cases) {
    options.updater["pubkey"] = c.pubkey;
    auto answer = stage();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with(c.text)) << answer.error().message;
    EXPECT_FALSE(fs::exists(staged()));
  }
  // Another key's signature.
  UpdateFeed other(env.root() / "other");
  ASSERT_TRUE(other.ready());
  options.updater["pubkey"] = other.pubkey();
  auto foreign = stage();
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "the signature does not match the downloaded file: the file was signed with another key");
  options.updater["pubkey"] = good_key;
  // The same feed works again once the right key is back, so the failed attempts left nothing
  // behind that blocks a later one.
  EXPECT_TRUE(stage());
}

TEST_F(SelfMigrateTest, FinishRefusesWithoutACheckedStage) {
  use({feed.base() + "/manifest.json"});
  EXPECT_EQ(finish().error().message, "the update was not downloaded yet, so there is nothing to install");
  // A staged file this run did not check counts as nothing staged.
  write(staged(), "planted");
  EXPECT_EQ(finish().error().message, "the update was not downloaded yet, so there is nothing to install");

  feed.publish("the real image");
  ASSERT_TRUE(stage());
  // Changes the file between the two steps. Finishing has to compare it with what was checked, and
  // on a difference it removes the staged file and installs nothing.
  write(staged(), "changed after the check");
  EXPECT_EQ(finish().error().message,
            "the downloaded update changed after it was checked, so it was not installed. Download it again.");
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_FALSE(fs::exists(env.data_home() / "velto-ai" / "Velto.AI.AppImage"));
}

TEST_F(SelfMigrateTest, InstallerManagedCopiesNeverMigrate) {
  feed.publish("image");
  use({feed.base() + "/manifest.json"});
  for (const char* managed : {"deb", "rpm"}) {
    // The feed offers a good update, so the refusal comes from the kind of installation alone.
    // Both steps refuse before they report progress or create the data folder, as the checks after
    // the loop show.
    options.install_probe = [managed] { return kind(managed); };
    EXPECT_EQ(stage().error().message, "this installation updates itself through the installer, so nothing was moved");
    EXPECT_EQ(finish().error().message, "this installation updates itself through the installer, so nothing was moved");
  }
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(env.data_home() / "velto-ai"));
}

TEST(SelfMigrateDesktopEntry, QuotesTheProgramPath) {
  const std::string entry = desktop_entry_text("/home/a\"b/$x/`c`/it's 100%/V.AppImage");
  // Within the quoted Exec value, the double quote, the dollar sign and the backtick get a
  // backslash. The percent sign is doubled, because a single one would start a field code such as
  // %f. The single quote needs no change.
  EXPECT_NE(entry.find("\nExec=\"/home/a\\\"b/\\$x/\\`c\\`/it's 100%%/V.AppImage\"\n"), std::string::npos) << entry;
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Velto AI\n"));
  EXPECT_TRUE(entry.ends_with("Icon=velto-ai\nTerminal=false\nCategories=Development;\nStartupWMClass=velto-ai\n"));
}

// The finish of a separate process: it installs, writes the entry and icons,
// and the new version starts only once that process has ended.
TEST_F(SelfMigrateTest, FinishInstallsAndStartsTheNewVersionAfterExit) {
  const fs::path data = env.root() / "it's data";  // a single quote in the installed path
  const fs::path marker = env.root() / "started.txt";
  // The child writes its process number here, and the published script reads it to look that
  // process up.
  const fs::path pid_file = env.root() / "child.pid";
  // The dummy AppImage notes whether the installing process was still alive.
  feed.publish("#!/bin/sh\nstate=$(sed 's/.*) //' /proc/$(cat '" + pid_file.string() +
               "')/stat 2>/dev/null | cut -c1)\n"
               "if [ -z \"$state\" ] || [ \"$state\" = Z ]; then echo after; else echo early; fi > '" +
               marker.string() + "'\n");
  // Icons for two sizes in a data folder of the fixture; a fake desktop database tool.
  const fs::path share = env.root() / "share";
  write(share / "icons/hicolor/32x32/apps/velto-ai.png", "png32");
  write(share / "icons/hicolor/512x512/apps/velto-ai.png", "png512");
  const fs::path bin = env.root() / "bin";
  const fs::path record = env.root() / "database.txt";
  // Found before a real tool of that name, because its folder is put first in PATH below. It
  // records its arguments, so the call can be checked.
  write(bin / "update-desktop-database", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n", fs::perms::owner_all);

  nlohmann::json config = {{"endpoints", nlohmann::json::array({feed.base() + "/manifest.json"})}, {"pubkey", feed.pubkey()},
                           {"pidFile", pid_file.string()}};
  // In the child, /proc/self/exe still leads to this test program, and the filter makes it run the
  // one test that stages and finishes. A separate data folder keeps the installation inside the
  // fixture.
  test::ChildProcess child({"/proc/self/exe", "--gtest_filter=SelfMigrateChild.StageAndFinish"},
                           {{kChildConfig, config.dump()},
                            {"XDG_DATA_HOME", data.string()},
                            {"XDG_DATA_DIRS", (env.root() / "absent").string() + "::" + share.string()},
                            {"PATH", bin.string() + ":" + std::getenv("PATH")}});
  // GoogleTest ends with a non-zero status when an assertion fails, so this also covers the
  // assertions made inside the child.
  ASSERT_EQ(child.wait_exit(60s), 0) << child.output();
  auto result_line = child.output();
  const auto at = result_line.find("finish answer ");
  ASSERT_NE(at, std::string::npos) << result_line;
  // The prefix "finish answer " is 14 characters long. The JSON runs from there to the end of the
  // line, since the test framework prints lines of its own around it.
  auto answer = nlohmann::json::parse(result_line.substr(at + 14, result_line.find('\n', at) - at - 14));

  const fs::path installed = data / "velto-ai" / "Velto.AI.AppImage";
  const fs::path entry = data / "applications" / "Velto AI.desktop";
  EXPECT_EQ(answer["exe_path"], installed.string());
  EXPECT_EQ(answer["desktop_file"], entry.string());
  EXPECT_EQ(answer["icons"], nlohmann::json::array({(data / "icons/hicolor/32x32/apps/velto-ai.png").string(),
                                                    (data / "icons/hicolor/512x512/apps/velto-ai.png").string()}));
  EXPECT_EQ(read(data / "icons/hicolor/512x512/apps/velto-ai.png"), "png512");
  // Mode 0755: others may read and run the installed program, while the staged file was private to
  // its owner.
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_TRUE(run_tool({"desktop-file-validate", entry.string()})) << read(entry);
  EXPECT_EQ(read(record), (data / "applications").string() + "\n");

  // The new version runs once the child is gone (it waited for it).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (read(marker).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The loop above waits for content and not just for the file, because the shell creates the file
  // before it writes the word. The word "early" would mean that the new version ran while its
  // installer was still alive.
  EXPECT_EQ(read(marker), "after\n");
}

// Runs only as the child of the test above.
TEST(SelfMigrateChild, StageAndFinish) {
  const char* config_text = std::getenv(kChildConfig);
  if (config_text == nullptr) GTEST_SKIP() << "runs only as a child of FinishInstallsAndStartsTheNewVersionAfterExit";
  const auto config = nlohmann::json::parse(config_text);
  // Written before anything is staged, because the new version reads it on starting. The temporary
  // stream is closed at the end of the statement, so the number is in the file by then.
  std::ofstream(config["pidFile"].get<std::string>()) << ::getpid();
  SelfMigrateOptions options;
  options.updater = {{"endpoints", config["endpoints"]}, {"pubkey", config["pubkey"]}};
  options.install_probe = [] { return kind("appimage"); };
  // An empty function is passed for the progress reports here and when finishing, so both steps
  // also have to work without a listener.
  auto staged = self_migrate_stage(options, {});
  ASSERT_TRUE(staged) << staged.error().message;
  auto finished = self_migrate_finish(options, {});
  ASSERT_TRUE(finished) << finished.error().message;
  // dump() without an indent keeps the JSON on one line, which the parent relies on when it cuts
  // the answer out at the next newline.
  std::printf("finish answer %s\n", finished->dump().c_str());
  std::fflush(stdout);
}

}  // namespace
}  // namespace velto::core
