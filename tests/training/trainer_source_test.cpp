#include "training/trainer_source.h"

#include <gtest/gtest.h>

#include <thread>

#include "comfy/comfy_test_fixture.h"
#include "core/sha256_file.h"
#include "support/child_process.h"
#include "support/http_get.h"
#include "python/python_fixture.h"
#include "training/trainer_root.h"
#include "training/roomy_sources.h"
#include "training/trainer_setup.h"
#include "training/training_run.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::comfy::json;
using test::comfy::read_file;
using test::comfy::standins;
using test::comfy::wait_until;
using test::comfy::write_file;

// Writes a zip from entries {"name", "data"} or {"name", "link"} (a symbolic link).
void make_zip(const fs::path& zip, const json& entries) {
  const fs::path script = zip.parent_path() / "make_zip.py";
  write_file(script,
             "import json, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
             "    for e in json.load(open(sys.argv[2])):\n"
             "        if 'link' in e:\n"
             "            info = zipfile.ZipInfo(e['name'])\n"
             "            info.create_system = 3\n"
             "            info.external_attr = 0o120777 << 16\n"
             "            z.writestr(info, e['link'])\n"
             "        else:\n"
             "            z.writestr(e['name'], e['data'])\n");
  const fs::path list = zip.string() + ".json";
  write_file(list, entries.dump());
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + zip.string() + "' '" + list.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

const json kSourceTree = json::array({
    {{"name", "musubi-tuner-0.3.4/pyproject.toml"}, {"data", "[project]\nname = \"musubi-tuner\"\n"}},
    {{"name", "musubi-tuner-0.3.4/src/musubi_tuner/__init__.py"}, {"data", ""}},
});

// The download stand-in serving a folder on loopback.
class TrainerSourceTest : public ::testing::Test {
 protected:
  TrainerSourceTest() {
    fs::create_directories(served_);
    server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (standins() / "downloads" / "server.py").string(), "--root", served_.string()});
    auto line = server_->wait_for_line("listening on", 10s);
    if (!line) throw std::runtime_error("the download stand-in did not start");
    port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  json requests() { return json::parse(test::http_request(port_, "GET", "/__log").body); }

  test::TempEnv env_;
  fs::path served_ = env_.root() / "served";
  fs::path zip_ = env_.root() / "t" / "musubi-tuner-v0.3.4.zip";
  fs::path unpack_ = env_.root() / "t" / ".musubi-unpack";
  fs::path source_ = env_.root() / "t" / "musubi-tuner";
  std::unique_ptr<test::ChildProcess> server_;
  uint16_t port_ = 0;
  std::atomic<bool> cancel_{false};
};

TEST_F(TrainerSourceTest, ThePinnedArchiveBecomesTheMarkedSource) {
  make_zip(served_ / "source.zip", kSourceTree);
  fs::create_directories(zip_.parent_path());
  write_file(source_ / "stale.txt", "old");
  auto bytes = download_trainer_archive(url("/redirect/source.zip"), zip_, cancel_);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, fs::file_size(served_ / "source.zip"));
  auto unpacked = unpack_trainer_archive(zip_, *core::sha256_file(served_ / "source.zip"), unpack_, source_);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_TRUE(fs::exists(source_ / "src" / "musubi_tuner" / "__init__.py"));
  EXPECT_FALSE(fs::exists(source_ / "stale.txt"));
  EXPECT_EQ(read_file(source_ / ".kh-source"), "v0.3.4");
  EXPECT_FALSE(fs::exists(zip_));
  EXPECT_FALSE(fs::exists(unpack_));
}

TEST_F(TrainerSourceTest, DownloadFailuresAndCancel) {
  fs::create_directories(zip_.parent_path());
  auto missing = download_trainer_archive(url("/status/404"), zip_, cancel_);
  EXPECT_EQ(missing, std::unexpected("HTTP 404 Not Found from " + url("/status/404")));

  // A slow body: the cancel lands between pieces, and the partial file is deleted.
  std::thread canceller([&] {
    wait_until([&] { return fs::exists(zip_) && fs::file_size(zip_) > 0; }, 20s);
    cancel_ = true;
  });
  auto cancelled = download_trainer_archive(url("/gen/20000000?seed=1&pace_ms=100"), zip_, cancel_);
  canceller.join();
  EXPECT_EQ(cancelled, std::unexpected(std::string("cancelled")));
  EXPECT_FALSE(fs::exists(zip_));
}

TEST_F(TrainerSourceTest, UnsafeOrWrongArchivesAreRefusedAndNothingLandsOutside) {
  struct Case {
    const char* name;
    json entries;
    std::optional<std::string> digest;  // none: the zip's own
    std::string error;
  };
  const Case cases[] = {
      {"wrong checksum", kSourceTree, std::string(64, 'a'), "the archive does not match its pinned SHA-256"},
      {"climbing entry", json::array({{{"name", "../evil"}, {"data", "x"}}}), std::nullopt,
       "the archive could not be unpacked: the archive entry ../evil would be written outside the target folder"},
      {"link", json::array({{{"name", "musubi-tuner-0.3.4/src/musubi_tuner"}, {"link", "/etc"}}}), std::nullopt,
       "the archive could not be unpacked: the archive entry musubi-tuner-0.3.4/src/musubi_tuner is a link"},
      {"link inside", json::array({{{"name", "a/inner"}, {"link", "other"}}}), std::nullopt,
       "the archive could not be unpacked: the archive entry a/inner is a link"},
      {"no source", json::array({{{"name", "other/readme.md"}, {"data", "x"}}}), std::nullopt,
       "the archive did not contain the trainer source"},
      {"not a zip", json(), std::nullopt, "the archive could not be unpacked: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(zip_.parent_path());
    if (c.entries.is_null()) write_file(zip_, "this is no archive");
    else make_zip(zip_, c.entries);
    auto unpacked = unpack_trainer_archive(zip_, c.digest.value_or(*core::sha256_file(zip_)), unpack_, source_);
    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().starts_with(c.error)) << unpacked.error();
    EXPECT_FALSE(fs::exists(source_));
    EXPECT_FALSE(fs::exists(unpack_.parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(env_.root() / "evil"));
  }
}

TEST_F(TrainerSourceTest, TheSetUpUsesTheArchiveOnlyWithItsPins) {
  make_zip(served_ / "source.zip", kSourceTree);
  const fs::path bin = env_.root() / "bin";
  write_file(bin / "nvidia-smi", "#!/bin/sh\nexit 9\n");
  write_file(bin / "rocm-smi", "#!/bin/sh\nexit 9\n");
  fs::permissions(bin / "nvidia-smi", fs::perms::owner_all);
  fs::permissions(bin / "rocm-smi", fs::perms::owner_all);
  env_.set("PATH", bin.string() + ":/usr/bin:/bin");
  env_.set("PIP_RETRIES", "0");
  env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  TrainingMembers members;
  auto finished = [&] {
    EXPECT_TRUE(wait_until([&] { return members.trainer.install->snapshot().status != "installing"; }, 120s));
    return members.trainer.install->snapshot();
  };
  TrainerSetupSources sources = test::roomy_sources();
  sources.archive_url = url("/files/source.zip");
  sources.wheel_index_base = "http://127.0.0.1:9";  // nothing listens there
  sources.git_url = "file:///nowhere/musubi-tuner.git";
  sources.retry_pause = 50ms;

  // Without the archive's checksum the archive is never asked for: the source
  // comes from git (here a repository that does not exist).
  sources.pinned_commit = std::string(40, '1');
  ASSERT_TRUE(install_character_trainer(members, std::nullopt, sources));
  auto cloned = finished();
  EXPECT_TRUE(cloned.phase.starts_with("Setting up the trainer environment failed. ")) << cloned.phase;
  EXPECT_NE(cloned.phase.find("Could not read from remote repository."), std::string::npos) << cloned.phase;
  EXPECT_TRUE(requests().empty()) << requests().dump();

  sources.archive_sha256 = *core::sha256_file(served_ / "source.zip");
  ASSERT_TRUE(install_character_trainer(members, std::nullopt, sources));
  auto job = finished();
  const fs::path root = trainer_root_dir();
  EXPECT_EQ(read_file(trainer_source_marker(root)), "v0.3.4");
  EXPECT_TRUE(std::find(job.logs.begin(), job.logs.end(), "Downloaded the trainer source (0.0 MB), unpacking it...") !=
              job.logs.end());
  EXPECT_FALSE(fs::exists(root / "musubi-tuner-v0.3.4.zip"));
  // The environment step follows; the closed wheel index ends the set-up there.
  EXPECT_EQ(job.status, "error");
  EXPECT_NE(job.phase.find("torch"), std::string::npos) << job.phase;
}

// The whole set-up on loopback: the stand-in source as the pinned archive, PyTorch
// wheels made from the torch stand-in on a stand-in index that answers the
// first two wheel downloads with HTTP 429, and the check at the end. (A broken
// project page would not do: pip reports it only as "No matching distribution
// found", which is no download failure.)
TEST_F(TrainerSourceTest, SetsUpFromTheArchiveRetryingRateLimitedDownloads) {
  const fs::path tree = standins() / "musubi-tuner";
  json entries = json::array();
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file() || entry.path().string().find("__pycache__") != std::string::npos) continue;
    entries.push_back({{"name", "musubi-tuner-0.3.4/" + fs::relative(entry.path(), tree).string()},
                       {"data", read_file(entry.path())}});
  }
  make_zip(served_ / "source.zip", entries);
  const fs::path torch_source = env_.root() / "torch-source";
  fs::create_directories(torch_source / "torch");
  fs::copy_file(standins() / "torch" / "__init__.py", torch_source / "torch" / "__init__.py");
  write_file(torch_source / "torch" / "version.py", "__version__ = '2.5.0'\n");
  const fs::path wheels = env_.root() / "wheels";
  test::python::make_wheels(wheels, {"torch==2.5.0@" + torch_source.string(), "torchvision==0.20.0"});
  test::python::PypiStandin index(wheels, json{{"fail", "429"}, {"fail_files", 2}});

  const fs::path bin = env_.root() / "bin";
  for (const char* tool : {"nvidia-smi", "rocm-smi"}) {
    write_file(bin / tool, "#!/bin/sh\nexit 9\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  env_.set("PATH", bin.string() + ":/usr/bin:/bin");
  env_.set("PIP_RETRIES", "0");
  env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  env_.set("PIP_INDEX_URL", index.base() + "/simple");
  TrainerSetupSources sources = test::roomy_sources();
  sources.archive_url = url("/files/source.zip");
  sources.archive_sha256 = *core::sha256_file(served_ / "source.zip");
  sources.pinned_commit = std::string(40, '1');
  sources.wheel_index_base = index.base();
  sources.git_url = "file:///nowhere/musubi-tuner.git";
  sources.retry_pause = 50ms;

  TrainingMembers members;
  members.trainer.needs_repair->store(true);
  ASSERT_TRUE(install_character_trainer(members, std::nullopt, sources));
  ASSERT_TRUE(wait_until([&] { return members.trainer.install->snapshot().status != "installing"; }, 300s));
  auto job = members.trainer.install->snapshot();
  std::string logs;
  for (const auto& line : job.logs) logs += line + "\n";
  ASSERT_EQ(job.status, "complete") << job.phase << "\n" << logs;
  EXPECT_EQ(job.phase, "Trainer environment ready.");
  EXPECT_FALSE(members.trainer.needs_repair->load());
  EXPECT_EQ(std::count_if(job.logs.begin(), job.logs.end(),
                          [](const std::string& line) {
                            return line.starts_with("The download broke off during torch install. Waiting ");
                          }),
            2)
      << logs;
  const fs::path root = trainer_root_dir();
  EXPECT_EQ(read_file(trainer_source_marker(root)), "v0.3.4");
  EXPECT_TRUE(trainer_venv_has_torch(root));
}

// Every wheel download rate-limited and a long pause before the retry: a cancel
// during the pause ends the set-up at once, as cancelled.
TEST_F(TrainerSourceTest, ACancelDuringThePauseBeforeARetryEndsTheSetUp) {
  const fs::path root = trainer_root_dir();
  write_file(root / "musubi-tuner" / "src" / "musubi_tuner" / "__init__.py", "");
  write_file(trainer_source_marker(root), "v0.3.4\n");  // kept, line end and all
  const fs::path wheels = env_.root() / "wheels";
  test::python::make_wheels(wheels, {"torch==2.5.0", "torchvision==0.20.0"});
  test::python::PypiStandin index(wheels, json{{"fail", "429"}, {"fail_files", -1}});
  const fs::path bin = env_.root() / "bin";
  for (const char* tool : {"nvidia-smi", "rocm-smi"}) {
    write_file(bin / tool, "#!/bin/sh\nexit 9\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  env_.set("PATH", bin.string() + ":/usr/bin:/bin");
  env_.set("PIP_RETRIES", "0");
  env_.set("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  TrainerSetupSources sources = test::roomy_sources();
  sources.wheel_index_base = index.base();
  sources.retry_pause = 60s;

  TrainingMembers members;
  ASSERT_TRUE(install_character_trainer(members, std::nullopt, sources));
  const std::string pause_line =
      "The download broke off during torch install. Waiting 60 seconds and trying again (1 of 2)...";
  ASSERT_TRUE(wait_until(
      [&] {
        auto logs = members.trainer.install->snapshot().logs;
        return std::find(logs.begin(), logs.end(), pause_line) != logs.end() ||
               members.trainer.install->snapshot().status != "installing";
      },
      180s));
  auto logs = members.trainer.install->snapshot().logs;
  ASSERT_NE(std::find(logs.begin(), logs.end(), pause_line), logs.end()) << members.trainer.install->snapshot().phase;
  EXPECT_NE(std::find(logs.begin(), logs.end(), "musubi tuner already present, keeping the pinned source."),
            logs.end());
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel_character_training(members.trainer);
  ASSERT_TRUE(wait_until([&] { return members.trainer.install->snapshot().status != "installing"; }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 20s);
  auto job = members.trainer.install->snapshot();
  EXPECT_EQ(job.status, "cancelled");
  EXPECT_EQ(job.phase, "cancelled");
  EXPECT_FALSE(members.trainer.needs_repair->load());
}

}  // namespace
}  // namespace velto::training
