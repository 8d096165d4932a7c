// The one-click installs of LM Studio and Ollama, walked against the download
// stand-in, the stand-in packages (an archive holding an `ollama` that serves
// the Ollama stand-in on 11434, an AppImage that sets up ~/.lmstudio/bin/lms)
// and the LM Studio stand-ins, in a private network.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "backends/install_sources.h"
#include "backends/lmstudio_install.h"
#include "backends/ollama_install.h"
#include "app/app_state.h"
#include "model_servers/lms_world.h"
#include "model_servers/release_standin.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "support/child_process.h"

namespace velto::backends {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Logs = std::vector<std::string>;

const InstallWaits kQuick{50, 100ms, 50, 50ms};

class InstallJobs : public test::LmsWorld {
 protected:
  void SetUp() override {
    test::LmsWorld::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(tmp());
    env.set("TMPDIR", tmp().string());
    test::ChildProcess maker({"/usr/bin/python3",
                              std::string(VELTO_SOURCE_DIR) + "/tests/standins/downloads/make_packages.py",
                              packages().string()});
    ASSERT_EQ(maker.wait_exit(30s), 0) << maker.output();
    facts = json::parse(maker.output());
    downloads = std::make_unique<test::StandinServer>("downloads/server.py",
                                                      std::vector<std::string>{"--root", packages().string()});
    env.set("KH_INSTALL_SOURCES", sources_path().string());
  }
  void TearDown() override {
    test::LmsWorld::TearDown();
    auto child = state->ollama_child->lock();
    if (*child && (*child)->has_child()) process::kill_child_tree(**child);
  }

  fs::path tmp() const { return env.root() / "tmp"; }
  fs::path packages() const { return env.root() / "packages"; }
  fs::path sources_path() const { return env.root() / "sources.json"; }

  // A source entry for one served package, pinned by its real digest and size.
  json pinned(const std::string& file) const {
    return {{"url", downloads->url("/files/" + file)}, {"sha256", facts[file]["sha256"]}, {"size", facts[file]["size"]}};
  }
  void write_sources(const json& table) { std::ofstream(sources_path()) << table.dump(); }

  // Waits for the job to end; answers its record.
  core::InstallStatus finished(core::SharedGuarded<core::InstallStatus>& record) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto status = record->snapshot();
      if (status.status == "complete" || status.status == "error") return status;
      if (std::chrono::steady_clock::now() >= deadline) return status;
      std::this_thread::sleep_for(20ms);
    }
  }
  bool private_folders_gone() const { return fs::is_empty(tmp()); }

  json facts;
  std::unique_ptr<test::StandinServer> downloads;
  std::unique_ptr<app::AppState> state = std::make_unique<app::AppState>(app::AppStateInit{});
};

TEST_F(InstallJobs, LmStudioAlreadyRunningEndsAtOnceWithoutADownload) {
  install_home_lms();
  auto server = start_server();
  write_sources({{"lmstudio", pinned("desktop-app.AppImage")}});
  EXPECT_EQ(json(install_lmstudio(*state, kQuick)), (json{{"status", "downloading"}}));
  auto status = finished(state->lmstudio_install);
  EXPECT_EQ(status.status, "complete");
  EXPECT_EQ(status.logs, (Logs{"Downloading LM Studio installer...",
                               "LM Studio is already installed and the server is up on localhost:1234."}));
  EXPECT_TRUE(downloads->log().empty());
}

TEST_F(InstallJobs, LmStudioFreshInstallWalksEveryPhase) {
  write_sources({{"lmstudio", pinned("desktop-app.AppImage")}});
  install_lmstudio(*state, kQuick);
  auto status = finished(state->lmstudio_install);
  EXPECT_EQ(status.status, "complete");
  EXPECT_EQ(status.logs,
            (Logs{"Downloading LM Studio installer...",
                  "Download complete. Running silent installer (this can take a minute)...",
                  "Bootstrapping `lms` CLI...",
                  "Launching LM Studio briefly to finalise CLI setup (you may see the window flash)...",
                  "Starting LM Studio server on port 1234...", "Waiting for LM Studio server...",
                  "LM Studio server is up on localhost:1234."}));
  struct stat placed {};
  ASSERT_EQ(::stat(lmstudio_appimage_path().c_str(), &placed), 0);
  EXPECT_EQ(placed.st_mode & 0777, 0755u);
  EXPECT_EQ(status.download_total, facts["desktop-app.AppImage"]["size"].get<uint64_t>());
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{{"bootstrap"}, {"server", "start", "--port", "1234"}}));
  EXPECT_TRUE(private_folders_gone());
}

TEST_F(InstallJobs, OllamaFreshInstallServesAndReplacesTheEarlierChild) {
  write_sources({{"ollama", pinned("ollama-linux-amd64.tgz")}});
  process::ChildCommand sleeper("/bin/sleep");
  sleeper.arg("60");
  auto earlier = process::spawn_child(sleeper);
  ASSERT_TRUE(earlier);
  pid_t earlier_pid = earlier->pid();
  *state->ollama_child->lock() = std::move(*earlier);

  EXPECT_EQ(json(install_ollama(*state, kQuick)), (json{{"status", "downloading"}}));
  auto status = finished(state->ollama_install);
  EXPECT_EQ(status.status, "complete");
  EXPECT_EQ(status.logs, (Logs{"Downloading Ollama installer...", "Download complete. Installing Ollama...",
                               "Installer finished (code 0). Starting Ollama...", "Waiting for Ollama to start...",
                               "Ollama is ready!"}));
  EXPECT_TRUE(fs::exists(ollama_install_folder() / "bin" / "ollama"));
  EXPECT_EQ(ollama_program(), ollama_install_folder() / "bin" / "ollama");
  EXPECT_NE(::kill(earlier_pid, 0), 0) << "the earlier child must be killed and reaped";
  auto child = state->ollama_child->lock();
  ASSERT_TRUE(*child && (*child)->has_child());
  EXPECT_NE((*child)->pid(), earlier_pid);
  EXPECT_TRUE(private_folders_gone());
}

TEST_F(InstallJobs, OllamaTakesTheDigestFromItsReleaseListing) {
  test::ReleaseStandin releases(env.root());
  env.set("KH_PUBLISHER_HOSTS", "127.0.0.1");
  env.set("KH_TEST_CA_FILE", releases.ca_file());
  std::ifstream archive(packages() / "ollama-linux-amd64.tgz", std::ios::binary);
  releases.list_asset("ollama/ollama", "v0.13.0", "ollama-linux-amd64.tgz",
                      std::string(std::istreambuf_iterator<char>(archive), {}));
  write_sources({{"ollama",
                  {{"url", downloads->url("/files/ollama-linux-amd64.tgz")},
                   {"publisher",
                    {{"kind", "github-release"},
                     {"url", releases.release_url("ollama/ollama", "v0.13.0")},
                     {"name", "ollama-linux-amd64.tgz"}}}}}});
  install_ollama(*state, kQuick);
  auto status = finished(state->ollama_install);
  EXPECT_EQ(status.status, "complete") << status.logs.back();
  EXPECT_TRUE(fs::exists(ollama_install_folder() / "bin" / "ollama"));
  EXPECT_EQ(releases.requests_for("/releases/tags/v0.13.0"), 1u);
}

TEST_F(InstallJobs, UnprovenDownloadsAreNeverInstalled) {
  test::ReleaseStandin releases(env.root());
  env.set("KH_PUBLISHER_HOSTS", "127.0.0.1");
  env.set("KH_TEST_CA_FILE", releases.ca_file());
  releases.list_asset("ollama/ollama", "other", "ollama-linux-amd64.tgz", "not the archive that is served");
  releases.answer_release("ollama/ollama", "empty", R"({"assets": []})");
  auto listed = [&](const std::string& tag) {
    json entry = pinned("ollama-linux-amd64.tgz");
    entry.erase("sha256");
    entry.erase("size");
    entry["publisher"] = {{"kind", "github-release"},
                          {"url", releases.release_url("ollama/ollama", tag)},
                          {"name", "ollama-linux-amd64.tgz"}};
    return entry;
  };
  auto with = [&](json entry) { return json{{"ollama", entry}}; };
  struct Case {
    const char* what;
    json sources;
    std::string message_start;
    bool downloads;  // whether the archive is asked for at all
  };
  json wrong = pinned("ollama-linux-amd64.tgz");
  wrong["sha256"] = std::string(64, 'a');
  json unpinned = pinned("ollama-linux-amd64.tgz");
  unpinned.erase("sha256");
  json plain = listed("other");
  plain["publisher"]["url"] = "http" + plain["publisher"]["url"].get<std::string>().substr(5);
  const std::vector<Case> cases = {
      {"a captive-portal page", with({{"url", downloads->url("/portal.html")}, {"sha256", std::string(64, 'a')}}),
       "The downloaded installer is only 4096 bytes, far too small", true},
      {"a wrong digest", with(wrong), "The downloaded Ollama installer does not match its pinned SHA-256", true},
      {"a refused download", with({{"url", downloads->url("/files/none.tgz")}, {"sha256", std::string(64, 'a')}}),
       "Download failed: HTTP 404 Not Found", true},
      {"no digest anywhere", with(unpinned),
       "Velto AI will not install Ollama unchecked: no SHA-256 for its archive could be had from this build or from "
       "Ollama's release listing. Install Ollama yourself from https://ollama.com/download; Velto AI finds an "
       "existing install.",
       false},
      {"the listing names a smaller file: the transfer stops past it", with(listed("other")),
       "Download failed: the download was larger than the expected 30 bytes and was deleted", true},
      {"a listing without the archive", with(listed("empty")),
       "The release listing from 127.0.0.1 does not list ollama-linux-amd64.tgz. Install Ollama yourself", false},
      {"a listing over plain http", with(plain), "Velto AI reads a publisher's checksums only over HTTPS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_sources(c.sources);
    const size_t before = downloads->log().size();
    install_ollama(*state, kQuick);
    auto status = finished(state->ollama_install);
    EXPECT_EQ(status.status, "error");
    ASSERT_EQ(status.logs.size(), 2u) << "a new job starts with fresh logs";
    EXPECT_TRUE(status.logs[1].starts_with(c.message_start)) << status.logs[1];
    if (!c.downloads) {
      EXPECT_EQ(downloads->log().size(), before) << "refused before any byte was asked for";
    }
    EXPECT_FALSE(fs::exists(ollama_install_folder()));
    EXPECT_TRUE(private_folders_gone());
  }
  EXPECT_FALSE(state->ollama_child->lock()->has_value());
}

TEST_F(InstallJobs, LmStudioWithoutAPinnedDigestIsRefusedBeforeDownloading) {
  json entry = pinned("desktop-app.AppImage");
  entry.erase("sha256");
  write_sources({{"lmstudio", entry}});
  install_lmstudio(*state, kQuick);
  auto status = finished(state->lmstudio_install);
  EXPECT_EQ(status.status, "error");
  EXPECT_EQ(status.logs.back(),
            "LM Studio publishes no checksum for its Linux AppImage, so Velto AI cannot check a download of it and "
            "will not install it by itself: download LM Studio from https://lmstudio.ai/download and start it once, "
            "then click Re-Scan; Velto AI finds an existing install.");
  EXPECT_TRUE(downloads->log().empty());
  EXPECT_FALSE(fs::exists(lmstudio_appimage_path()));
}

TEST_F(InstallJobs, OllamaThatNeverAnswersEndsInError) {
  write_sources({{"ollama", pinned("ollama-linux-amd64.tgz")}});
  // An `ollama` on PATH comes first; this one never serves.
  std::ofstream(bin() / "ollama") << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(bin() / "ollama", fs::perms::owner_all);
  install_ollama(*state, {3, 50ms, 1, 10ms});
  auto status = finished(state->ollama_install);
  EXPECT_EQ(status.status, "error");
  EXPECT_EQ(status.logs.back(), "Ollama installed but not responding. Try restarting the app.");
  EXPECT_TRUE(state->ollama_child->lock()->has_value()) << "the started child stays registered";
}

TEST_F(InstallJobs, RunningJobsAnswerAlreadyInstallingAndStatusShowsNoNonFiniteSpeed) {
  for (const char* phase : {"downloading", "installing", "starting"}) {
    state->lmstudio_install->lock()->status = phase;
    state->ollama_install->lock()->status = phase;
    EXPECT_EQ(json(install_lmstudio(*state, kQuick)), (json{{"status", "already_installing"}})) << phase;
    EXPECT_EQ(json(install_ollama(*state, kQuick)), (json{{"status", "already_installing"}})) << phase;
  }
  {
    auto record = state->ollama_install->lock();
    record->download_speed = std::nan("");
    record->logs = {"one"};
  }
  EXPECT_EQ(json(install_ollama_status(*state)),
            (json{{"status", "starting"}, {"logs", {"one"}}, {"download_progress", 0}, {"download_total", 0},
                  {"download_speed", nullptr}}));
}

}  // namespace
}  // namespace velto::backends
