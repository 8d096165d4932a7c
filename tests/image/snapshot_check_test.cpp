// The snapshot check on temporary hub-cache trees.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "image/snapshot_check.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;

// Small hub-cache trees in a temporary folder are given to check_snapshot, which reports what is
// missing or damaged. With a listing of the repository, names, sizes and the chosen weight variant
// decide; without one, model_index.json and the contents of the component folders do. A check ends
// either in a fatal error or in a list of problems, and snapshot_failure_text turns both into the
// sentence several tests compare word for word. Other tests pick weight sets, order and discard
// snapshot files, and bound the bytes a check reads.
const std::string kSha = std::string(64, 'a');
const std::string kIndex = R"({"unet": ["diffusers", "UNet2DConditionModel"], "tokenizer": ["transformers", "CLIPTokenizer"],
  "scheduler": ["diffusers", "EulerDiscreteScheduler"]})";

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::make_temp_dir("hub");
    repo = hub_repo_dir("owner/name", root);
    // Snapshots, blobs and refs lie side by side in the repository folder. The check receives only
    // the snapshot folder, yet one test expects it to notice a file under blobs.
    snap = repo / "snapshots" / "rev1";
    fs::create_directories(snap);
    fs::create_directories(repo / "blobs");
  }
  void TearDown() override { fs::remove_all(root); }
  void file(const std::string& path, const std::string& bytes) {
    fs::create_directories((snap / path).parent_path());
    std::ofstream(snap / path, std::ios::binary) << bytes;
  }
  std::string failure(const SnapshotCheck& check) { return snapshot_failure_text(check); }

  fs::path root, repo, snap;
};

TEST_F(Snapshot, WithAListingTheChosenWeightSetAndSizesDecide) {
  file("model_index.json", kIndex);
  file("unet/config.json", "{}");
  file("unet/diffusion_pytorch_model.fp16.safetensors", std::string(10, 'w'));
  file("tokenizer/vocab.json", "{}");
  // The listing offers the unet weights twice: 20 bytes plain, absent from disk, and 10 bytes as
  // fp16, present. The same folder is therefore complete for "fp16" and incomplete without a
  // variant.
  const std::vector<HubFile> listing{
      {"model_index.json", std::nullopt, kIndex.size()},
      {"unet/config.json", std::nullopt, 2},
      {"unet/diffusion_pytorch_model.safetensors", kSha, 20},
      {"unet/diffusion_pytorch_model.fp16.safetensors", kSha, 10},
      {"tokenizer/vocab.json", std::nullopt, 2},
  };
  EXPECT_TRUE(check_snapshot(snap, listing, "fp16").complete());
  auto plain = check_snapshot(snap, listing, std::nullopt);
  ASSERT_EQ(plain.problems.size(), 1u);
  EXPECT_EQ(plain.problems[0].path, "unet/diffusion_pytorch_model.safetensors");
  EXPECT_EQ(failure(plain),
            "Model installation did not finish: unet/diffusion_pytorch_model.safetensors is missing (expected 20 "
            "bytes). Retry the download to repair the missing files.");

  // The same missing file with an unfinished transfer of its blob.
  std::ofstream(repo / "blobs" / (kSha + ".incomplete")) << "part";
  EXPECT_EQ(failure(check_snapshot(snap, listing, std::nullopt)),
            "Model installation did not finish: unet/diffusion_pytorch_model.safetensors is still a partial download "
            "(expected 20 bytes). Retry the download to repair the missing files.");
}

TEST_F(Snapshot, WrongSizesPointersAndEmptyFiles) {
  const std::string pointer =
      "version https://git-lfs.github.com/spec/v1\noid sha256:" + kSha + "\nsize 300000000\n";
  file("model_index.json", R"({"unet": ["diffusers", "UNet2DConditionModel"]})");
  file("unet/m-00001-of-00002.safetensors", std::string(5, 'w'));
  file("unet/m-00002-of-00002.safetensors", pointer);
  file("unet/config.json", "");
  // Sizes are worded in steps of 1024: 1536 / 1024 gives 1.5 KB, and 300000000 / 1048576 gives
  // 286.1 MB.
  const std::vector<HubFile> sharded{{"unet/m-00001-of-00002.safetensors", kSha, 1536},
                                     {"unet/m-00002-of-00002.safetensors", kSha, 300000000},
                                     {"unet/config.json", std::nullopt, 10}};
  EXPECT_EQ(pointer.size(), 134u);
  auto check = check_snapshot(snap, sharded, std::nullopt);
  ASSERT_EQ(check.problems.size(), 3u);
  // The problems come in path order, not listing order: unet/config.json is listed last and named
  // first. The pointer file gets a reason of its own rather than a plain size mismatch of 134
  // bytes.
  EXPECT_EQ(failure(check),
            "Model installation did not finish: unet/config.json is empty (expected 10 bytes), "
            "unet/m-00001-of-00002.safetensors is 5 bytes on disk (expected 1.5 KB), "
            "unet/m-00002-of-00002.safetensors is a Git LFS pointer, not the weights (expected 286.1 MB). "
            "Retry the download to repair the missing files.");
}

TEST(PickWeightSet, VariantsShardsAndTheSmallestFallback) {
  const std::vector<HubFile> listing{
      {"unet/a-00002-of-00002.safetensors", std::nullopt, 5},
      {"unet/a-1-of-2.safetensors", std::nullopt, 1},
      {"unet/a-00001-of-00002.safetensors", std::nullopt, 5},
      {"vae/x.bf16.safetensors", std::nullopt, 9},
      {"vae/x.fp32.safetensors", std::nullopt, 7},
      {"vae/x.fp16.safetensors", std::nullopt, 8},
  };
  auto shards = pick_weight_set(listing, "unet", std::nullopt);
  ASSERT_TRUE(shards);
  // Only the two five-digit shards form the set, 5 + 5 = 10 bytes. The one-byte a-1-of-2 file
  // stays out of it, and the files are sorted by name although the second shard is listed first.
  ASSERT_EQ(shards->files.size(), 2u);
  EXPECT_EQ(shards->files[0].path, "unet/a-00001-of-00002.safetensors");
  EXPECT_EQ(shards->total_size, 10u);
  EXPECT_EQ(pick_weight_set(listing, "vae", "fp16")->variant, "fp16");
  // With no plain weights in vae, the sizes 9, 7 and 8 are compared, and the 7-byte fp32 file
  // wins.
  EXPECT_EQ(pick_weight_set(listing, "vae", std::nullopt)->variant, "fp32");  // smallest
  EXPECT_EQ(pick_weight_set(listing, "vae", "float16")->variant, "fp32");     // only four-byte variants count
  // A folder without weights in the listing gives no set at all, not an empty one.
  EXPECT_FALSE(pick_weight_set(listing, "text_encoder", std::nullopt));
}

TEST_F(Snapshot, WithoutAListingTheFoldersDecide) {
  file("model_index.json", kIndex);
  file("unet/diffusion_pytorch_model.safetensors", "w");
  // No scheduler folder (fine), no tokenizer folder.
  auto check = check_snapshot(snap, std::nullopt, std::nullopt);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].path,
            "tokenizer/ (one of tokenizer.json, tokenizer.model, vocab.json, vocab.txt, spiece.model)");

  // An index naming two shards of which one is absent, and an empty file.
  file("tokenizer/tokenizer.json", "{}");
  // The first shard is created below and the second is not, so only the second is reported. The
  // entry "../x" leads out of the component folder and adds nothing to the expected problems.
  file("unet/diffusion_pytorch_model.safetensors.index.json",
       R"({"weight_map": {"a": "m-00001-of-00002.safetensors", "b": "m-00002-of-00002.safetensors", "c": "../x"}})");
  file("unet/m-00001-of-00002.safetensors", "w");
  file("unet/config.json", "");
  check = check_snapshot(snap, std::nullopt, std::nullopt);
  std::vector<std::string> found;
  for (const auto& p : check.problems) found.push_back(p.path + " " + problem_reason(p));
  EXPECT_EQ(found, (std::vector<std::string>{"unet/config.json is empty", "unet/m-00002-of-00002.safetensors is missing"}));
}

TEST_F(Snapshot, FatalTextsAndTheListedIndex) {
  // Without a listing the index is the only source of what belongs in the snapshot, so its absence
  // is a fatal error. With a listing, as below, it is one more missing file among the problems.
  EXPECT_EQ(check_snapshot(snap, std::nullopt, std::nullopt).error, "model_index.json is missing or unreadable");
  const std::vector<HubFile> listing{{"model_index.json", std::nullopt, 40}};
  auto listed = check_snapshot(snap, listing, std::nullopt);
  EXPECT_FALSE(listed.error);
  ASSERT_EQ(listed.problems.size(), 1u);
  EXPECT_EQ(listed.problems[0].kind, ProblemKind::kMissing);
  // Component names become folder names, so ".." would lead out of the snapshot. It ends the check
  // as an error rather than a problem.
  file("model_index.json", R"({"..": ["diffusers", "AutoencoderKL"]})");
  EXPECT_EQ(failure(check_snapshot(snap, std::nullopt, std::nullopt)),
            "Model installation did not finish: model_index.json contains an invalid component path. Retry the "
            "download to repair the missing files.");
}

TEST_F(Snapshot, SevenProblemsShowSixAndCountTheRest) {
  file("model_index.json", R"({"unet": ["diffusers", "UNet2DConditionModel"]})");
  std::vector<HubFile> listing;
  for (int i = 1; i <= 7; ++i) listing.push_back({"unet/c" + std::to_string(i) + ".json", std::nullopt, 1});
  listing.push_back({"unet/w.safetensors", std::nullopt, 1});
  // The weight file is present with its listed size, so exactly the seven JSON files are missing.
  file("unet/w.safetensors", "w");
  const std::string text = failure(check_snapshot(snap, listing, std::nullopt));
  // Six of the seven are named, c1 to c6, and the remainder is counted: 7 - 6 = 1.
  EXPECT_NE(text.find("unet/c6.json is missing (expected 1 bytes), and 1 more."), std::string::npos) << text;
  EXPECT_EQ(text.find("c7"), std::string::npos);
  EXPECT_EQ(install_result_text("sd", SnapshotCheck{}, {}).value(), "sd installed");
  EXPECT_EQ(install_result_text("sd", SnapshotCheck{}, {"a", "b"}).value(), "sd installed, re-fetched a, b");
}

TEST_F(Snapshot, ListsSnapshotsWithTheReferencedRevisionFirst) {
  fs::create_directories(repo / "snapshots" / "rev0");
  fs::create_directories(repo / "snapshots" / "rev2");
  fs::create_directories(repo / "refs");
  // No refs/main exists yet, so of rev0, rev1 (made by SetUp) and rev2 the first by name leads.
  EXPECT_EQ(snapshot_dirs("owner/name", root).front().filename(), "rev0");
  // The newline must be trimmed when the reference is read, or it would match no folder name.
  std::ofstream(repo / "refs" / "main") << "rev2\n";
  auto dirs = snapshot_dirs("owner/name", root);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].filename(), "rev2");
  EXPECT_TRUE(snapshot_dirs("owner/other", root).empty());
}

TEST_F(Snapshot, DiscardDeletesABlobOnlyInsideTheBoundingFolder) {
  const fs::path outside = test::make_temp_dir("outside") / "precious";
  std::ofstream(outside) << "keep";
  std::ofstream(repo / "blobs" / "inner") << "blob";
  fs::create_directories(snap / "unet");
  fs::create_symlink(outside, snap / "unet/far.safetensors");
  // A relative link target is resolved from the link's own folder: three steps up from unet pass
  // rev1 and snapshots and reach the repository folder.
  fs::create_symlink("../../../blobs/inner", snap / "unet/near.safetensors");
  std::ofstream(snap / "unet/near.safetensors.incomplete") << "p";

  // The link points outside the bounding root, so the link goes and its target stays. The call
  // still counts as a success.
  EXPECT_TRUE(discard_snapshot_file(snap, root, "unet/far.safetensors"));
  EXPECT_TRUE(fs::exists(outside));
  // symlink_status does not follow the link. A plain exists() would look at the target, which is
  // still there, and could not show whether the link is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(snap / "unet/far.safetensors")));

  // This target lies inside the root, so the link, its blob and the unfinished file beside it all
  // go.
  EXPECT_TRUE(discard_snapshot_file(snap, root, "unet/near.safetensors"));
  EXPECT_FALSE(fs::exists(repo / "blobs" / "inner"));
  EXPECT_FALSE(fs::exists(snap / "unet/near.safetensors.incomplete"));
  EXPECT_EQ(discard_snapshot_file(snap, root, "../x").error().message, "refusing an unsafe repository path");
  // This folder is not under root, so TearDown would leave it behind.
  fs::remove_all(outside.parent_path());
}

// Gives the bytes this process has asked for through read calls so far, as counted by the kernel,
// including those served from its cache. Each line of the file is a key with its colon and a
// number, which the two extractions split at the blank; without an rchar line the result is 0.
uint64_t own_rchar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST_F(Snapshot, ReadsNoWeightBytes) {
  file("model_index.json", R"({"unet": ["diffusers", "UNet2DConditionModel"]})");
  fs::create_directories(snap / "unet");
  {
    std::ofstream(snap / "unet/w.safetensors");
  }
  // Growing the file only sets its length, so the 4 GiB take hardly any disk space, while a check
  // that read the contents would still be counted for all of them.
  fs::resize_file(snap / "unet/w.safetensors", 4ULL << 30);  // sparse
  const std::vector<HubFile> listing{{"unet/w.safetensors", kSha, 4ULL << 30}};
  const uint64_t before = own_rchar();
  EXPECT_TRUE(check_snapshot(snap, listing, std::nullopt).complete());
  EXPECT_TRUE(check_snapshot(snap, std::nullopt, std::nullopt).complete());
  // Both kinds of check together must stay below 1 MiB. That leaves room for the index and for
  // reading the counter itself, but not for the weights.
  EXPECT_LT(own_rchar() - before, 1u << 20);
}

}  // namespace
}  // namespace velto::image
