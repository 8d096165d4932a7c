// The mflux pack catalogue: what each family keeps of a listing, the weight
// checks made before anything is downloaded, and the installed check.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "image/mflux_engine.h"
#include "image/mflux_packs.h"
#include "image/pack_manifest.h"
#include "support/temp_env.h"

namespace velto::image {
namespace {

namespace fs = std::filesystem;

// Entries keep the order of the arguments, with the middle field empty and the last one 1, so the
// tests below turn on the path alone.
std::vector<HubFile> listing(std::initializer_list<const char*> paths) {
  std::vector<HubFile> files;
  for (const char* path : paths) files.push_back({path, std::nullopt, 1});
  return files;
}

// Comparing these lists checks the order as well as the choice of files, since vector equality is
// positional.
std::vector<std::string> paths_of(const std::vector<HubFile>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

TEST(MfluxPacks, EachFamilyKeepsItsFilesInListingOrder) {
  // The last three names are decoys: a bare "vae" with no file under it, "vaex/" which only shares
  // a prefix with "vae/", and a ".bak" that extends a wanted file name. A match by prefix without
  // the slash, or by prefix on the SeedVR2 names, would let them through.
  const auto all = listing({"README.md", "model_index.json", "processor/p.json", "scheduler/s.json",
                            "seedvr2_ema_3b_fp16.safetensors", "ema_vae_fp16.safetensors", "text_encoder/t.safetensors",
                            "tokenizer/tokenizer.json", "transformer/x.safetensors", "vae/v.safetensors", "vae",
                            "vaex/v.safetensors", "ema_vae_fp16.safetensors.bak"});
  struct Case {
    MfluxFamily family;
    std::vector<std::string> kept;
  };
  // Qwen 2.1 differs from the other folder-based families: it keeps model_index.json, processor/
  // and scheduler/ but drops tokenizer/. SeedVR2 keeps two files from the top level and no folder.
  const Case cases[] = {
      {MfluxFamily::kQwen21,
       {"model_index.json", "processor/p.json", "scheduler/s.json", "text_encoder/t.safetensors",
        "transformer/x.safetensors", "vae/v.safetensors"}},
      {MfluxFamily::kZImageTurbo,
       {"text_encoder/t.safetensors", "tokenizer/tokenizer.json", "transformer/x.safetensors", "vae/v.safetensors"}},
      {MfluxFamily::kFlux2Klein,
       {"text_encoder/t.safetensors", "tokenizer/tokenizer.json", "transformer/x.safetensors", "vae/v.safetensors"}},
      {MfluxFamily::kQwenImage,
       {"text_encoder/t.safetensors", "tokenizer/tokenizer.json", "transformer/x.safetensors", "vae/v.safetensors"}},
      {MfluxFamily::kSeedVr2, {"seedvr2_ema_3b_fp16.safetensors", "ema_vae_fp16.safetensors"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_of(keep_pack_files(c.family, all)), c.kept) << static_cast<int>(c.family);
  }
}

TEST(MfluxPacks, MissingWeightsAreFoundBeforeAnyDownload) {
  struct Case {
    MfluxFamily family;
    std::vector<HubFile> kept;
    std::optional<std::string> text;
  };
  // A folder counts by its weights, not by its presence: vae/config.json alone still gives the
  // vae/ sentence. With an empty SeedVR2 listing both files are missing, yet the text names only
  // seedvr2_ema_3b_fp16.safetensors, so that one is reported first. The last case swaps the two
  // files to show that their order does not matter.
  const Case cases[] = {
      {MfluxFamily::kQwen21, listing({"text_encoder/t.safetensors", "transformer/x.safetensors", "vae/v.safetensors"}),
       std::nullopt},
      {MfluxFamily::kQwen21, listing({"text_encoder/t.safetensors", "transformer/x.safetensors", "vae/config.json"}),
       "The repository has no weights under vae/ and cannot be run. Try again later."},
      {MfluxFamily::kFlux2Klein, listing({"vae/v.safetensors", "text_encoder/t.bin"}),
       "The repository has no weights under transformer/ and cannot be run. Try again later."},
      {MfluxFamily::kZImageTurbo, listing({"transformer/x.safetensors", "vae/v.safetensors"}),
       "The repository has no weights under text_encoder/ and cannot be run. Try again later."},
      {MfluxFamily::kSeedVr2, listing({"seedvr2_ema_3b_fp16.safetensors"}),
       "The repository has no ema_vae_fp16.safetensors and cannot be run. Try again later."},
      {MfluxFamily::kSeedVr2, listing({}),
       "The repository has no seedvr2_ema_3b_fp16.safetensors and cannot be run. Try again later."},
      {MfluxFamily::kSeedVr2, listing({"ema_vae_fp16.safetensors", "seedvr2_ema_3b_fp16.safetensors"}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missing_pack_weights(c.family, c.kept), c.text) << paths_of(c.kept).size();
  }
}

// Two model ids point at one folder at one revision, so a change to either entry has to keep the
// pair equal. What sets the turbo model apart is its LoRA, with its own step count.
TEST(MfluxPacks, TheCatalogueSharesTheQwenPackWithItsTurboModel) {
  EXPECT_EQ(MFLUX_PACKS.size(), 8u);
  const auto turbo = mflux_pack_spec("qwen-image-2.1-turbo");
  const auto base = mflux_pack_spec("qwen-image-2.1-8bit");
  ASSERT_TRUE(turbo && base);
  EXPECT_EQ(turbo->folder, base->folder);
  EXPECT_EQ(turbo->revision, base->revision);
  EXPECT_FALSE(base->lora);
  ASSERT_TRUE(turbo->lora);
  // The size is in bytes, and the engine fixture's install() resizes its placeholder LoRA file to
  // exactly this number.
  EXPECT_EQ(turbo->lora->size, 1359147904u);
  EXPECT_EQ(turbo->lora->steps, 6u);
  EXPECT_EQ(mflux_pack_spec("seedvr2-3b")->family, MfluxFamily::kSeedVr2);
  // An id outside the pack catalogue gives an empty optional, not a default pack.
  EXPECT_FALSE(mflux_pack_spec("sd-turbo"));
}

TEST(MfluxPacks, AModelIsInstalledOnlyWhenAllFourChecksHold) {
  test::TempEnv env;
  const fs::path engine = env.root() / "engine";
  // The 4 is the file size that the LoRA step below meets by writing the four bytes "1234".
  PackLora small_lora{"o/lora", "rev", "l.safetensors", "sched", 4, 6};
  const MfluxPackSpec spec{"pack", "rev", small_lora, MfluxFamily::kQwen21};
  const fs::path pack = engine / "pack";
  fs::create_directories(pack / "vae");
  // Three bytes, to agree with the size 3 that the manifest step records for this path.
  std::ofstream(pack / "vae/v.safetensors") << "abc";
  const auto venv = mflux_venv_dir();

  struct Step {
    const char* name;
    std::function<void()> make;
  };
  // The steps build on each other and run in array order. The lambdas capture the paths by
  // reference and are called only inside this test, while those locals are alive.
  const Step steps[] = {
      {"user marker", [&] { std::ofstream(pack_user_marker_path(pack, "m")); }},
      {"manifest", [&] { std::ofstream(pack / ".kh-pack.json") << R"({"revision":"r","files":[{"path":"vae/v.safetensors","size":3}]})"; }},
      {"LoRA",
       [&] {
         fs::create_directories(pack_lora_dir(engine, "o/lora"));
         std::ofstream(pack_lora_dir(engine, "o/lora") / "l.safetensors") << "1234";
       }},
      {"engine",
       [&] {
         // An empty file is enough for the interpreter, so the installed check does not depend on
         // running it. The marker has to carry the text of mflux_engine_marker_text().
         fs::create_directories(venv / "bin");
         std::ofstream(venv / "bin/python");
         std::ofstream(venv / ".kh-mflux-engine") << mflux_engine_marker_text();
       }},
  };
  // The check is repeated before each step, so it must stay false with none, one, two and three of
  // the parts in place, and turn true only after the fourth.
  for (const Step& step : steps) {
    EXPECT_FALSE(mflux_model_installed(engine, "m", spec)) << "before " << step.name;
    step.make();
  }
  EXPECT_TRUE(mflux_model_installed(engine, "m", spec));
  // The pack, manifest, LoRA and engine are the same as for "m". The user marker is kept per model
  // id, which lets models share one folder and still be installed separately.
  EXPECT_FALSE(mflux_model_installed(engine, "other", spec));  // its own marker is missing
}

}  // namespace
}  // namespace velto::image
