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

TEST_F(InstallJobs, UnprovenDownloadsAreNeverInstalled) {
  auto with = [&](json entry) { return json{{"ollama", entry}}; };
  const std::string size = std::to_string(facts["ollama-linux-amd64.tgz"]["size"].get<uint64_t>());
  struct Case {
    const char* what;
    json sources;
    std::string message_start;
  };
  json wrong = pinned("ollama-linux-amd64.tgz");
  wrong["sha256"] = std::string(64, 'a');
  json unpinned = pinned("ollama-linux-amd64.tgz");
  unpinned.erase("sha256");
  const std::vector<Case> cases = {
      {"a captive-portal page", with({{"url", downloads->url("/portal.html")}, {"sha256", std::string(64, 'a')}}),
       "The downloaded installer is only 4096 bytes, far too small"},
      {"a wrong digest", with(wrong), "The downloaded Ollama installer does not match its pinned SHA-256"},
      {"no digest", with(unpinned), "The downloaded Ollama installer has no valid code signature (Unknown)"},
      {"a refused download", with({{"url", downloads->url("/files/none.tgz")}}), "Download failed: HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_sources(c.sources);
    install_ollama(*state, kQuick);
    auto status = finished(state->ollama_install);
    EXPECT_EQ(status.status, "error");
    ASSERT_EQ(status.logs.size(), 2u) << "a new job starts with fresh logs";
    EXPECT_TRUE(status.logs[1].starts_with(c.message_start)) << status.logs[1];
    EXPECT_FALSE(fs::exists(ollama_install_folder()));
    EXPECT_TRUE(private_folders_gone());
  }
  EXPECT_FALSE(state->ollama_child->lock()->has_value());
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
