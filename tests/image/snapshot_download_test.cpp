// Snapshot downloads by the stand-in hub library as a real child: the values
// on its command line, the engine's cache environment, the partial files of
// a stopped run, and the record of the installed revision.
#include <gtest/gtest.h>

#include "image/hub_listing.h"
#include "image/snapshot_download.h"
#include "image/hub_library_standin.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SnapshotDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PYTHONPATH", hub_.site().string());
    core::begin_install(slot_);
    hub_.add("o/r", "model_index.json", "{}");
    hub_.add("o/r", "vae/w.safetensors", std::string(100, 'w'));
    hub_.add("o/r", "README.md", "skip me");
  }
  std::vector<std::string> logs() { return core::install_snapshot(*slot_.status).logs; }

  // Declaration order matters: hub_ and both folders are built from env_.root(), and request_
  // copies engine_ and local_.
  test::TempEnv env_;
  test::HubLibraryStandin hub_{env_.root()};
  core::InstallSlot slot_ = core::new_install_slot();
  HfTokenSlot token_ = core::make_shared_guarded(std::optional<std::string>{});
  fs::path engine_ = env_.root() / "engine";
  fs::path local_ = env_.root() / "pack";
  SnapshotRequest request_{"/usr/bin/python3", engine_, "o/r", "0123abc", local_,
                           {"model_index.json", "vae/w.safetensors"}};
};

TEST_F(SnapshotDownload, ASecondRunAfterAStoppedOneClearsItsPartialFirst) {
  hub_.behave({{"incomplete", true}});
  auto stopped = run_snapshot_download(slot_, request_, token_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "The installer stopped with exit code 1.");
  const fs::path partial = local_ / ".cache/huggingface/download/vae/w.safetensors.incomplete";
  ASSERT_TRUE(fs::exists(partial));

  hub_.behave({});
  // The token is set between the two runs in the slot both are given. The recorded calls show it
  // reaching only the second child.
  token_->set(std::string("hf_secret"));
  auto done = run_snapshot_download(slot_, request_, token_);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(fs::exists(partial));
  const auto lines = logs();
  // The stopped run left half of the 100-byte file, and the second run reports those 50 bytes as
  // removed before the full file arrives.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "removed 50 bytes that a stopped download left half written"),
            lines.end());
  EXPECT_EQ(fs::file_size(local_ / "vae/w.safetensors"), 100u);
  EXPECT_FALSE(fs::exists(local_ / "README.md"));

  const auto calls = hub_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Python sets argv[0] to "-c" for a program given on the command line. The repository, revision,
  // target folder and patterns follow as separate arguments.
  EXPECT_EQ(calls[1]["argv"], json({"-c", "o/r", "0123abc", local_.string(), "model_index.json", "vae/w.safetensors"}));
  EXPECT_EQ(calls[1]["hf_home"], (engine_ / ".hf-cache").string());
  EXPECT_EQ(calls[1]["token_set"], true);
  EXPECT_EQ(calls[0]["token_set"], false);
}

TEST_F(SnapshotDownload, ValuesThatLookLikeCodeStayArguments) {
  request_.repo_id = "o/r";
  // Pasted into program text, this pattern would close a string and end the child with exit code
  // 3. The run succeeds and the library receives it unchanged, so it travelled as data.
  request_.allow_patterns = {"\"); import os; os._exit(3) #", "vae/w.safetensors"};
  auto done = run_snapshot_download(slot_, request_, token_);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(hub_.calls().back()["kwargs"]["allow_patterns"][0], "\"); import os; os._exit(3) #");
  EXPECT_TRUE(fs::exists(local_ / "vae/w.safetensors"));
}

TEST_F(SnapshotDownload, ARefusedDownloadGivesTheTokenText) {
  hub_.behave({{"refuse", true}});
  auto refused = run_snapshot_download(slot_, request_, token_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, HF_NEEDS_TOKEN_TEXT);
  EXPECT_TRUE(is_hf_token_message(refused.error().message));
}

TEST_F(SnapshotDownload, AnUnrecordableRevisionIsOnlyLogged) {
  const fs::path repo = hub_repo_dir("o/r", engine_);
  // The revision is the last part of the snapshot path. Nothing has created the repository folder
  // at this point, so recording has to make refs itself.
  record_installed_revision(slot_, "o/r", repo / "snapshots" / "0123abc", engine_);
  std::ifstream in(repo / "refs/main");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123abc");

  fs::remove_all(repo / "refs");
  // With a regular file named refs, refs/main cannot be created. The failure shows up only as a
  // log line, and no error comes back to the caller.
  std::ofstream(repo / "refs") << "a file where the folder belongs";
  record_installed_revision(slot_, "o/r", repo / "snapshots" / "4567def", engine_);
  const auto lines = logs();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("could not record the installed revision: ")) << lines.back();
}

}  // namespace
}  // namespace velto::image
