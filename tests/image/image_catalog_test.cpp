// The Mac image catalogue: its listing on an empty and a partly installed
// machine, the fp16 choice, the pinning of a clean snapshot and the three
// memory checks.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "image/image_catalog.h"
#include "image/memory_checks.h"
#include "image/mlx_engine_folders.h"
#include "image/snapshot_check.h"
#include "support/temp_env.h"

namespace velto::image::catalog_test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

const std::vector<EnhancerListing> kEnhancers{
    {"qwen-image-2.1-pe-t2i-4bit", "Qwen-Image 2.1 Prompt Enhancer 4-bit", "owner/t2i", "t2i text", 5968249497, false,
     false},
    {"qwen-image-2.1-pe-i2i-4bit", "Qwen-Image 2.1 Edit Prompt Enhancer 4-bit", "owner/i2i", "i2i text", 5968249385,
     true, true},
};

const nlohmann::ordered_json& item(const nlohmann::ordered_json& listing, std::string_view id) {
  for (const auto& entry : listing) {
    if (entry["id"] == id) return entry;
  }
  static const nlohmann::ordered_json none;
  ADD_FAILURE() << "no item " << id;
  return none;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A snapshot of one fp16 UNet; clean for the fp16 check unless `weight` is empty.
fs::path make_snapshot(const ImageModel& model, const fs::path& engine, const std::string& revision,
                       const std::string& weight = std::string(32, 'w')) {
  const fs::path snap = hub_repo_dir(model.repo, engine) / "snapshots" / revision;
  write(snap / "model_index.json", R"({"unet": ["diffusers", "UNet2DConditionModel"]})");
  write(snap / "unet" / "config.json", "{}");
  write(snap / "unet" / "diffusion_pytorch_model.fp16.safetensors", weight);
  return snap;
}

TEST(ImageCatalog, AnEmptyMachineListsTwentySixItemsInOrderWithEveryKey) {
  test::TempEnv env;
  const auto listing = image_models_listing([](const ImageModel& m) { return image_model_installed(m); }, kEnhancers);
  ASSERT_EQ(listing.size(), 26u);
  EXPECT_EQ(listing[0]["id"], "sd-turbo");
  EXPECT_EQ(listing[23]["id"], "seedvr2-3b");
  EXPECT_EQ(listing[24]["id"], "qwen-image-2.1-pe-t2i-4bit");
  EXPECT_EQ(listing[25]["id"], "qwen-image-2.1-pe-i2i-4bit");
  std::set<std::string> ids;
  for (const auto& entry : listing) {
    ids.insert(entry["id"].get<std::string>());
    EXPECT_EQ(entry["installed"], entry["id"] == "qwen-image-2.1-pe-i2i-4bit") << entry["id"];
  }
  EXPECT_FALSE(ids.contains("nsfw-gen-v2"));
  EXPECT_FALSE(ids.contains("qwen-image"));

  EXPECT_EQ(item(listing, "sd-turbo").dump(),
            R"({"id":"sd-turbo","name":"SD Turbo","repo":"stabilityai/sd-turbo","sizeGB":2.6,"minRamGB":8,)"
            R"("steps":4,"guidance":0.0,"defaultSize":512,"unfiltered":false,"description":"Quick 512px drafts in 1 )"
            R"(to 4 steps. The starter model, runs on every Apple Silicon Mac.","retired":false,"installed":false,)"
            R"("family":"diffusers","editImages":0,"userSampling":null,"loras":false,"upscaler":false})");
  const auto& qwen4 = item(listing, "qwen-image-2.1-4bit");
  EXPECT_EQ(qwen4["family"], "mflux");
  EXPECT_EQ(qwen4["editImages"], 10);
  EXPECT_EQ(qwen4["userSampling"], true);
  EXPECT_EQ(qwen4["loras"], true);
  EXPECT_EQ(qwen4["sizeGB"].dump(), "10.6");
  EXPECT_EQ(item(listing, "qwen-image-2.1-turbo")["userSampling"], false);
  const auto& seedvr = item(listing, "seedvr2-3b");
  EXPECT_EQ(seedvr["loras"], false);
  EXPECT_EQ(seedvr["upscaler"], true);
  EXPECT_EQ(seedvr["editImages"], 0);
  EXPECT_EQ(item(listing, "noobai-xl-1.1")["guidance"].dump(), "5.5");
  EXPECT_EQ(item(listing, "qwen-image-2512-8bit")["guidance"].dump(), "3.5");
  EXPECT_EQ(item(listing, "z-image-turbo-4bit")["userSampling"], false);
  EXPECT_EQ(listing[24].dump(),
            R"({"id":"qwen-image-2.1-pe-t2i-4bit","name":"Qwen-Image 2.1 Prompt Enhancer 4-bit","repo":"owner/t2i",)"
            R"("sizeGB":6.0,"minRamGB":16,"steps":0,"guidance":0.0,"defaultSize":0,"unfiltered":false,)"
            R"("description":"t2i text","retired":false,"installed":false,"family":"enhancer","enhancer":"t2i",)"
            R"("editImages":0,"userSampling":null,"loras":false})");
  EXPECT_EQ(listing[25]["enhancer"], "i2i");
}

TEST(ImageCatalog, RecordsCarryTheirRepositoriesPatternsAndTypes) {
  for (const ImageModel& model : IMAGE_CATALOG) {
    EXPECT_NE(model.repo.find('/'), std::string_view::npos) << model.id;
    EXPECT_EQ(model.mflux, model.pack().has_value()) << model.id;
    EXPECT_EQ(model.mflux, model.allow_patterns.empty()) << model.id;
    if (!model.mflux) {
      ASSERT_GE(model.allow_patterns.size(), 2u);
      EXPECT_EQ(model.allow_patterns[0], "*.json");
      EXPECT_EQ(model.allow_patterns[1], "*.txt");
    }
  }
  EXPECT_EQ(find_image_model("qwen-image-2512")->cfg_argument, "true_cfg_scale");
  EXPECT_EQ(find_image_model("qwen-image")->cfg_argument, "true_cfg_scale");
  EXPECT_EQ(find_image_model("z-image")->cfg_argument, "guidance_scale");
  EXPECT_EQ(find_image_model("one-obsession-v17")->dtype, "float16");
  EXPECT_EQ(find_image_model("flux2-klein-4b")->dtype, "bfloat16");
  EXPECT_EQ(find_image_model("seedvr2-3b")->dtype, "float16");
  EXPECT_EQ(find_image_model("nsfw-gen-v2")->dtype, "float16");
  EXPECT_TRUE(find_image_model("realistic-vision-v51")->disable_safety_checker);
  EXPECT_EQ(find_image_model("qwen-image-2.1-turbo")->pack()->folder, find_image_model("qwen-image-2.1-8bit")->pack()->folder);
  EXPECT_EQ(find_image_model("SD-TURBO"), nullptr);
}

TEST(ImageCatalog, AnInstalledRetiredModelIsListedAsRetired) {
  test::TempEnv env;
  const ImageModel& retired = *find_image_model("nsfw-gen-v2");
  make_snapshot(retired, mlx_image_engine_dir(), "abc1234");
  ASSERT_TRUE(image_model_installed(retired));
  const auto listing = image_models_listing([](const ImageModel& m) { return image_model_installed(m); }, {});
  ASSERT_EQ(listing.size(), 25u);
  const auto& entry = item(listing, "nsfw-gen-v2");
  EXPECT_EQ(entry["retired"], true);
  EXPECT_EQ(entry["installed"], true);
  EXPECT_EQ(listing[24]["id"], "nsfw-gen-v2");
}

TEST(ImageCatalog, Fp16VariantFollowsTheFirstSnapshot) {
  test::TempEnv env;
  const fs::path engine = mlx_image_engine_dir();
  const ImageModel& juggernaut = *find_image_model("juggernaut-xl-v9");
  EXPECT_EQ(fp16_variant_for(juggernaut, engine), "fp16");  // nothing downloaded yet
  EXPECT_EQ(fp16_variant_for(*find_image_model("animagine-xl-4.0"), engine), std::nullopt);

  const fs::path snap = make_snapshot(juggernaut, engine, "abc1234");
  EXPECT_EQ(fp16_variant_for(juggernaut, engine), "fp16");
  fs::rename(snap / "unet" / "diffusion_pytorch_model.fp16.safetensors",
             snap / "unet" / "diffusion_pytorch_model.safetensors");
  EXPECT_EQ(fp16_variant_for(juggernaut, engine), std::nullopt);
  write(snap / "model_index.json", "not json");
  EXPECT_EQ(fp16_variant_for(juggernaut, engine), "fp16");
}

TEST(ImageCatalog, PinCleanSnapshotRewritesRefsMainOnlyForACleanSnapshot) {
  test::TempEnv env;
  const fs::path engine = mlx_image_engine_dir();
  const ImageModel& model = *find_image_model("sd-turbo");
  const fs::path refs = hub_repo_dir(model.repo, engine) / "refs" / "main";
  make_snapshot(model, engine, "bbbbbbb", "");  // an empty weight: not clean
  pin_clean_snapshot(model, engine);
  EXPECT_FALSE(fs::exists(refs));

  make_snapshot(model, engine, "ccccccc");
  write(refs, "bbbbbbb\n");
  pin_clean_snapshot(model, engine);
  std::ifstream in(refs);
  std::string pinned((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pinned, "ccccccc");
  EXPECT_TRUE(image_model_installed(model, engine));
}

TEST(MemoryChecks, ModelMemoryRoundsTheMachineToWholeGigabytes) {
  EXPECT_EQ(model_memory_check("Big", 16, static_cast<uint64_t>(15.5 * kGiB)), std::nullopt);
  EXPECT_EQ(model_memory_check("Big", 16, static_cast<uint64_t>(15.4 * kGiB)),
            "Big needs a Mac with 16 GB of memory and this Mac has 15 GB. Loading it would fill the memory until the "
            "system freezes, so it was not started. Pick a model that fits 15 GB.");
  EXPECT_EQ(model_memory_check("Big", 1000, 0), std::nullopt);
}

TEST(MemoryChecks, EditAdviceNamesThePicturesThatFit) {
  struct Case {
    uint32_t pictures;
    uint32_t side;
    double size_gb;
    uint64_t memory;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {4, 1024, 10.6, 32 * kGiB, std::nullopt},
      {4, 1024, 10.6, 24 * kGiB,
       "An edit with 4 pictures needs about 18 GB of memory and this Mac has 24 GB. It was not started, so the system "
       "does not freeze. Use at most 2 pictures, the one you edit included."},
      {3, 1024, 30.0, 16 * kGiB,
       "An edit with 3 pictures needs about 35 GB of memory and this Mac has 16 GB. It was not started, so the system "
       "does not freeze. Edit the picture without references."},
      {1, 4096, 60.0, 8 * kGiB, std::nullopt},  // a single picture is never checked
      {10, 4096, 60.0, 0, std::nullopt},        // memory unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_memory_check(c.pictures, c.side, c.size_gb, c.memory), c.text) << c.pictures << "@" << c.memory;
  }
}

TEST(MemoryChecks, UpscaleAdviceDependsOnTheScale) {
  EXPECT_EQ(upscale_memory_check(4096, 4096, 4, 32 * kGiB), std::nullopt);
  EXPECT_EQ(upscale_memory_check(4096, 4096, 4, 24 * kGiB),
            "Enhancing to 4096x4096 needs about 23 GB of memory and this Mac has 24 GB. It was not started, so the "
            "system does not freeze. Pick 2x, or enhance a smaller picture.");
  EXPECT_EQ(upscale_memory_check(4096, 4096, 2, 24 * kGiB),
            "Enhancing to 4096x4096 needs about 23 GB of memory and this Mac has 24 GB. It was not started, so the "
            "system does not freeze. Enhance a smaller picture.");
  EXPECT_EQ(upscale_memory_check(40960, 40960, 4, 0), std::nullopt);
}

}  // namespace
}  // namespace velto::image::catalog_test
