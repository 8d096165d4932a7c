/*
 * Exercises the folder that holds training photos and their captions, and the two status reports
 * built around it. Photos are staged under a temporary root, where each gets a cleaned name and a
 * caption file with the same stem, and a set can be cleared only while no run is marked as
 * running. The status tests fill the shared job record or lay out files on disk, then check the
 * JSON that is derived from them.
 */
#include "training/training_sets.h"

#include <gtest/gtest.h>

#include "comfy/comfy_test_fixture.h"
#include "core/paths.h"
#include "training/trainer_root.h"
#include "training/trainer_status.h"

namespace velto::training {
namespace {

namespace fs = std::filesystem;
using test::comfy::read_file;
using test::comfy::write_file;

std::vector<uint8_t> photo(size_t size, uint8_t fill = 7) { return std::vector<uint8_t>(size, fill); }

class TrainingSetsTest : public ::testing::Test {
 protected:
  fs::path img() const { return root_ / "train" / "Kite" / "img"; }

  // Must stay declared before root_, whose initializer calls env_.root().
  test::TempEnv env_;
  fs::path root_ = env_.root() / "trainer";
};

TEST_F(TrainingSetsTest, StagingNamesPhotosAndWritesCaptions) {
  struct Case {
    const char* filename;
    std::vector<uint8_t> bytes;
    const char* caption;
    std::expected<std::string, std::string> expected;
    const char* caption_file;  // the caption written, when staged
  };
  // The cases share one folder and run in order, so the a.png rows depend on each other: different
  // bytes under a taken name get a_2.png, while the first bytes sent again keep a.png and only
  // replace its caption. A name without an extension becomes photo_ plus the last five digits of
  // the size, 123456 giving 23456. Path parts and the "!" are dropped from the last name.
  const Case cases[] = {
      {"IMG_2041.JPG", photo(10), "kite", "IMG_2041.jpg", "kite"},
      {"selfie.heic", photo(10), "", std::unexpected("unsupported image type (png, jpg, webp)"), nullptr},
      {"portrait", photo(123456), "", "photo_23456.png", ""},
      {"a.png", photo(5, 1), "first", "a.png", "first"},
      {"a.png", photo(5, 2), "second", "a_2.png", "second"},
      {"a.png", photo(5, 1), "  a   red\n dress  ", "a.png", "a red dress"},  // the same photo again
      {"empty.png", {}, "", std::unexpected("image is empty or larger than 40 MB"), nullptr},
      {"big.webp", photo(kTrainingImageLimit + 1), "", std::unexpected("image is empty or larger than 40 MB"),
       nullptr},
      {"max.webp", photo(kTrainingImageLimit), "", "max.webp", ""},
      {"../../evil!.jpeg", photo(3), "", "evil.jpeg", ""},
  };
  for (const auto& c : cases) {
    auto staged = stage_training_image(root_, " Kite ", c.filename, c.bytes, c.caption);
    // Compares the name or the error text in one step, and stops the loop on a mismatch because
    // later rows build on the files of earlier ones.
    ASSERT_EQ(staged, c.expected) << c.filename;
    if (!staged) continue;
    EXPECT_EQ(read_file(img() / *staged).size(), c.bytes.size()) << c.filename;
    const std::string stem = fs::path(*staged).stem().string();
    EXPECT_EQ(read_file(img() / (stem + ".txt")), c.caption_file) << c.filename;
  }
  EXPECT_EQ(stage_training_image(root_, "!!", "a.png", photo(1), ""), std::unexpected(std::string("invalid set id")));
}

TEST_F(TrainingSetsTest, CaptionsAreCutToSixHundredCharacters) {
  std::string long_caption;
  for (int i = 0; i < 700; ++i) long_caption += "é";
  // The input is 700 characters in 1400 bytes of UTF-8. A limit counted in bytes would give 600
  // here and could split a character.
  EXPECT_EQ(training_caption_text(long_caption).size(), 1200u);  // 600 two-byte characters
  // The cut at 600 characters falls just after the space, which is then trimmed, leaving 599.
  EXPECT_EQ(training_caption_text(std::string(599, 'x') + " yz"), std::string(599, 'x'));
}

TEST_F(TrainingSetsTest, WhenEveryNameIsTakenNoPhotoIsOverwritten) {
  fs::create_directories(img());
  // The content differs from the new photo, so this cannot pass as the same photo staged again.
  write_file(img() / "p.png", "other");
  // Only caption files are written here, so a name counts as taken even when just its .txt exists.
  for (int n = 2; n <= 999; ++n) write_file(img() / ("p_" + std::to_string(n) + ".txt"), "taken");
  auto staged = stage_training_image(root_, "Kite", "p.png", photo(3), "new");
  EXPECT_EQ(staged, std::unexpected(std::string("could not write the photo: every name from p to p_999 is taken")));
  EXPECT_EQ(read_file(img() / "p_999.txt"), "taken");
}

TEST_F(TrainingSetsTest, ClearingRemovesTheSetUnlessARunIsUsingIt) {
  core::Guarded<core::InstallStatus> training;
  // Clearing a set that does not exist succeeds, so callers need not check first.
  EXPECT_TRUE(clear_training_set(root_, "Missing", training));
  ASSERT_TRUE(stage_training_image(root_, "Kite", "a.png", photo(3), ""));
  // Lies beside img, so the check below that the set folder is gone covers more than the photos.
  write_file(root_ / "train" / "Kite" / "dataset.toml", "x");

  // The guard is a temporary that ends with this statement, so the lock is free again before the
  // clear call is given the same object.
  training.lock()->status = "running";
  EXPECT_EQ(clear_training_set(root_, "Kite", training),
            std::unexpected(std::string("training is running; stop it before clearing a set")));
  EXPECT_TRUE(fs::exists(img() / "a.png"));

  training.lock()->status = "complete";
  EXPECT_TRUE(clear_training_set(root_, "Kite", training));
  EXPECT_FALSE(fs::exists(root_ / "train" / "Kite"));
  EXPECT_EQ(clear_training_set(root_, "", training), std::unexpected(std::string("invalid set id")));
}

TEST_F(TrainingSetsTest, TrainingStatusReportsTheLastThirtyLines) {
  core::Guarded<core::InstallStatus> training;
  {
    // The inner block releases the lock before the status is asked for from the same guarded
    // record.
    auto job = training.lock();
    job->status = "running";
    job->phase = "Step 3/4: Training";
    job->download_progress = 540;
    job->download_total = 1200;
    for (int i = 1; i <= 400; ++i) job->logs.push_back("line " + std::to_string(i));
  }
  auto status = character_training_status(training);
  EXPECT_EQ(status["status"], "running");
  EXPECT_EQ(status["phase"], "Step 3/4: Training");
  ASSERT_EQ(status["logs"].size(), 30u);
  // Of 400 lines the last 30 are kept, so the first one reported is 400 - 30 + 1 = 371.
  EXPECT_EQ(status["logs"].front(), "line 371");
  // The step counts travel in the download fields of the job record: 540 of 1200.
  EXPECT_EQ(status["step"], 540);
  EXPECT_EQ(status["totalSteps"], 1200);
}

TEST_F(TrainingSetsTest, TrainerStatusReadsTheFolderAndTheRepairFlag) {
  TrainingMembers members;
  const fs::path root = trainer_root_dir();
  auto status = character_trainer_status(members);
  EXPECT_EQ(status["envReady"], false);
  EXPECT_EQ(status["basesReady"], false);
  ASSERT_EQ(status["missingBases"].size(), 3u);
  EXPECT_EQ(status["missingBases"][0],
            (nlohmann::ordered_json{{"filename", "z_image_bf16.safetensors"}, {"subfolder", "diffusion_models"},
                                    {"bytes", 12309866400ULL}}));
  EXPECT_EQ(status["root"], root.string());
  EXPECT_EQ(status["customized"], false);
  EXPECT_EQ(status["suggestedRoot"], nullptr);
  EXPECT_EQ(status["install"], (nlohmann::ordered_json{{"status", "idle"}, {"logs", nlohmann::ordered_json::array()}}));

  // Everything in place: the DiT under its other name, torch and an editable musubi_tuner.
  const fs::path packages = root / "venv" / "lib" / "python3.12" / "site-packages";
  // Empty files are enough for the ready flags, which shows that presence is checked here and not
  // size or content, even though missing bases are reported with their byte counts.
  write_file(trainer_python_path(root), "");
  write_file(root / "musubi-tuner" / "src" / "musubi_tuner" / "__init__.py", "");
  write_file(packages / "torch" / "version.py", "");
  write_file(packages / "__editable__.musubi_tuner-0.3.4.pth", "");
  write_file(root / "models" / "z_image_de_turbo_v1_bf16.safetensors", "");
  write_file(root / "models" / "qwen_3_4b.safetensors", "");
  write_file(root / "models" / "ae.safetensors", "");
  status = character_trainer_status(members);
  EXPECT_EQ(status["envReady"], true);
  EXPECT_EQ(status["basesReady"], true);
  EXPECT_TRUE(status["missingBases"].empty());
  EXPECT_EQ(status["dit"], (root / "models" / "z_image_de_turbo_v1_bf16.safetensors").string());

  // The files are all still in place, so the flag alone turns envReady off.
  members.trainer.needs_repair->store(true);
  EXPECT_EQ(character_trainer_status(members)["envReady"], false);
}

}  // namespace
}  // namespace velto::training
