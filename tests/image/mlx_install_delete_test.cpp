// Install dispatch and its refusals (with the Mac engines on), status and
// cancel, and the deletion of every kind of model on fixture caches.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/fs_utils.h"
#include "image/hub_listing.h"
#include "image/image_catalog.h"
#include "image/mlx_delete.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_install.h"
#include "image/mlx_model_commands.h"
#include "image/pack_manifest.h"
#include "image/snapshot_check.h"
#include "support/temp_env.h"

namespace velto::image::install_delete_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// An engine folder that mlx_engine_state reads as Ready, without packages.
void fake_ready_engine(const fs::path& engine) {
  write(engine / "venv" / "bin" / "python", "");
  write(engine / "requirements.txt", "pins\n");
  for (const char* name : {"torch", "diffusers", "fastapi", "uvicorn"}) {
    fs::create_directories(engine / "venv" / "lib" / "python3.11" / "site-packages" / name);
  }
}

EnhancerHooks fake_enhancers(bool installed, bool python) {
  EnhancerHooks hooks;
  hooks.known = [](std::string_view id) { return id == "qwen-image-2.1-pe-t2i-4bit"; };
  hooks.installed = [installed](std::string_view) { return installed; };
  hooks.python_found = [python] { return python; };
  return hooks;
}

class ImageModelInstall : public ::testing::Test {
 protected:
  ImageModelInstall() {
    members.platform.mac_engines = true;
    members.engine_install = core::new_install_slot();
    members.model_install = core::new_install_slot();
    members.video_engine_install = core::new_install_slot();
  }

  ImageInstallContext context(EnhancerHooks enhancers = {}) {
    ImageInstallStarters starters;
    starters.diffusers = [this](const ImageModel& m) { started.push_back("diffusers " + std::string(m.id)); };
    starters.mflux = [this](const ImageModel& m, const MfluxPackSpec& p) {
      started.push_back("mflux " + std::string(m.id) + " " + std::string(p.folder));
    };
    starters.enhancer = [this](const std::string& id) { started.push_back("enhancer " + id); };
    return ImageInstallContext{members,
                               std::move(enhancers),
                               members.video_engine_install,
                               mlx_image_engine_dir(),
                               mlx_engine_dir(MlxEngineKind::kImage),
                               [this](const ImageModel& m) { return installed.contains(std::string(m.id)); },
                               std::move(starters)};
  }

  std::string refusal(const json& args, EnhancerHooks enhancers = {}) {
    auto answer = install_image_model(context(std::move(enhancers)), args);
    EXPECT_FALSE(answer) << answer->dump();
    return answer ? "" : answer.error().message;
  }

  test::TempEnv env;
  ImageMembers members;
  std::vector<std::string> started;
  std::set<std::string> installed;
};

TEST_F(ImageModelInstall, RefusalsComeInTheirOrder) {
  members.platform.mac_engines = false;
  EXPECT_EQ(refusal(json::object()), "The MLX image engine runs on macOS only.");
  members.platform.mac_engines = true;
  EXPECT_EQ(refusal(json::object()), "missing id");
  EXPECT_EQ(refusal({{"id", 4}}), "missing id");
  EXPECT_EQ(refusal({{"id", "nope"}}), "unknown image model id: nope");
  EXPECT_EQ(refusal({{"id", "sd-turbo"}}), "The image engine is not set up yet. Set it up in the Model Manager first.");
  fs::create_directories(mlx_image_engine_dir() / "venv");
  EXPECT_EQ(refusal({{"id", "sd-turbo"}}), "The image engine is incomplete. Set it up again in the Model Manager.");
  fake_ready_engine(mlx_image_engine_dir());
  EXPECT_EQ(refusal({{"id", "nsfw-gen-v2"}}), "UnfilteredAI Gen v2 is no longer in the catalogue");
  core::begin_install(members.engine_install);
  EXPECT_EQ(refusal({{"id", "sd-turbo"}}), "The image engine is still being set up. Wait for it to finish first.");

  core::begin_install(members.video_engine_install);
  EXPECT_EQ(refusal({{"id", "qwen-image-2.1-pe-t2i-4bit"}}, fake_enhancers(false, false)),
            "The video engine is being set up. The prompt enhancer runs on it: wait for it to finish first.");
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(core::install_snapshot(*members.model_install.status).status, "idle");
}

TEST_F(ImageModelInstall, DispatchesEachKindAndAnswersWithOrWithoutId) {
  fake_ready_engine(mlx_image_engine_dir());
  auto answer = install_image_model(context(), {{"id", "sd-turbo"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->dump(), R"({"ok":true,"status":"installing","id":"sd-turbo"})");
  EXPECT_EQ(install_image_model(context(), {{"id", "qwen-image-2.1-turbo"}})->dump(),
            R"({"ok":true,"status":"installing"})");
  EXPECT_EQ(started, (std::vector<std::string>{"diffusers sd-turbo"}));

  core::mark_install_complete(*members.model_install.status, "done");
  EXPECT_EQ(install_image_model(context(), {{"id", "qwen-image-2.1-turbo"}})->dump(),
            R"({"ok":true,"status":"installing","id":"qwen-image-2.1-turbo"})");
  core::mark_install_complete(*members.model_install.status, "done");
  EXPECT_EQ(install_image_model(context(fake_enhancers(false, true)), {{"id", "qwen-image-2.1-pe-t2i-4bit"}})->dump(),
            R"({"ok":true,"status":"installing","id":"qwen-image-2.1-pe-t2i-4bit"})");
  EXPECT_EQ(started, (std::vector<std::string>{"diffusers sd-turbo", "mflux qwen-image-2.1-turbo qwen-image-2.1-8bit",
                                               "enhancer qwen-image-2.1-pe-t2i-4bit"}));
  EXPECT_TRUE(fs::is_directory(mlx_engine_dir(MlxEngineKind::kImage)));
}

TEST_F(ImageModelInstall, AnInstalledModelCompletesAtOnceNamingItself) {
  fake_ready_engine(mlx_image_engine_dir());
  installed = {"sd-turbo", "z-image-turbo-4bit"};
  for (const char* id : {"sd-turbo", "z-image-turbo-4bit"}) {
    auto answer = install_image_model(context(), {{"id", id}});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["status"], "complete");
    EXPECT_EQ((*answer)["id"], id);
    const auto status = core::install_snapshot(*members.model_install.status);
    EXPECT_EQ(status.status, "complete");
    EXPECT_EQ(status.logs.back(), std::string(id) + " already installed");
  }
  EXPECT_EQ((*install_image_model(context(fake_enhancers(true, true)), {{"id", "qwen-image-2.1-pe-t2i-4bit"}}))["status"],
            "complete");
  EXPECT_TRUE(started.empty());
}

TEST_F(ImageModelInstall, StatusAndCancelReadBothSlots) {
  EXPECT_EQ(mlx_image_install_status(members).dump(),
            R"({"status":"idle","logs":[],"download_progress":0,"download_total":0,"download_speed":0,"error":null})");
  EXPECT_EQ(mlx_image_cancel_install(members).dump(), R"({"ok":true,"cancelled":false})");
  core::begin_install(members.engine_install);
  EXPECT_EQ(mlx_image_cancel_install(members).dump(), R"({"ok":true,"cancelled":true})");
  EXPECT_TRUE(members.engine_install.cancel->load());
}

class ImageModelDelete : public ::testing::Test {
 protected:
  nlohmann::ordered_json remove(std::string_view id) {
    auto answer = delete_image_model(context, {{"id", id}});
    return answer ? *answer : nlohmann::ordered_json(answer.error().message);
  }
  // A pack installed for `id` (marker, manifest and one weight).
  void install_pack(std::string_view id) {
    const fs::path folder = mflux / std::string(find_image_model(id)->pack()->folder);
    write(folder / "transformer" / "w.safetensors", "weights");
    write(pack_user_marker_path(folder, id), "");
  }

  test::TempEnv env;
  bool running = false;
  fs::path engine = mlx_image_engine_dir();
  fs::path mflux = mlx_engine_dir(MlxEngineKind::kImage);
  ImageDeleteContext context{core::new_install_slot(), core::new_install_slot(), [this] { return running; }, engine,
                             mflux, fake_enhancers(false, false)};
};

TEST_F(ImageModelDelete, DiffusersModelTakesItsRepositoryAndTheXetCache) {
  EXPECT_EQ(remove("sd-turbo"), "sd-turbo is not installed");
  const fs::path repo = hub_repo_dir("stabilityai/sd-turbo", engine);
  write(repo / "snapshots" / "abc" / "model_index.json", "{}");
  write(engine / "cache" / "xet" / "chunks" / "a", std::string(1000, 'x'));
  write(engine / "cache" / "xet" / "b", std::string(234, 'y'));
  running = true;  // a render does not hold a diffusers model's files
  EXPECT_EQ(remove("sd-turbo").dump(), R"({"ok":true,"id":"sd-turbo","freedCacheBytes":1234})");
  EXPECT_FALSE(fs::exists(repo));
  EXPECT_FALSE(fs::exists(engine / "cache" / "xet"));
  EXPECT_EQ(remove("sd-turbo"), "sd-turbo is not installed");
}

TEST_F(ImageModelDelete, ASharedPackGoesWithItsLastUser) {
  install_pack("qwen-image-2.1-8bit");
  install_pack("qwen-image-2.1-turbo");
  const fs::path folder = mflux / "qwen-image-2.1-8bit";
  const fs::path lora = pack_lora_dir(mflux, "Viggle/Qwen-Image-2.1-viggle-turbo");
  write(lora / "turbo.safetensors", "lora");
  write(hf_cache_dir(mflux) / "xet" / "x", "chunk");

  EXPECT_EQ(remove("qwen-image-2.1-turbo").dump(), R"({"ok":true,"id":"qwen-image-2.1-turbo"})");
  EXPECT_TRUE(fs::exists(folder / "transformer" / "w.safetensors"));
  EXPECT_FALSE(fs::exists(pack_user_marker_path(folder, "qwen-image-2.1-turbo")));
  EXPECT_FALSE(fs::exists(lora));
  EXPECT_FALSE(fs::exists(hf_cache_dir(mflux) / "xet"));
  EXPECT_EQ(remove("qwen-image-2.1-turbo"), "qwen-image-2.1-turbo is not installed");

  EXPECT_EQ(remove("qwen-image-2.1-8bit").dump(), R"({"ok":true,"id":"qwen-image-2.1-8bit"})");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(remove("z-image-turbo-4bit"), "z-image-turbo-4bit is not installed");
}

TEST_F(ImageModelDelete, RefusalsLeaveEverythingInPlace) {
  install_pack("z-image-turbo-4bit");
  write(mflux / "qwen-image-2.1-pe-t2i-4bit" / "4bit" / "model.safetensors", "w");
  EXPECT_EQ(delete_image_model(context, json::object()).error().message, "missing id");
  EXPECT_EQ(remove("nope"), "unknown image model id: nope");
  running = true;
  EXPECT_EQ(remove("z-image-turbo-4bit"),
            "An image is being generated. Wait for it to finish before deleting the model.");
  EXPECT_EQ(remove("qwen-image-2.1-pe-t2i-4bit"),
            "A run is under way. Wait for it to finish before deleting the model.");
  running = false;
  for (const core::InstallSlot* slot : {&context.model_install, &context.engine_install}) {
    core::begin_install(*slot);
    EXPECT_EQ(remove("z-image-turbo-4bit"), "An install is running. Wait for it to finish first.");
    core::mark_install_complete(*slot->status, "done");
  }
  EXPECT_TRUE(fs::exists(mflux / "z-image-turbo-4bit" / "transformer" / "w.safetensors"));

  EXPECT_EQ(remove("qwen-image-2.1-pe-t2i-4bit").dump(), R"({"ok":true,"id":"qwen-image-2.1-pe-t2i-4bit"})");
  EXPECT_FALSE(fs::exists(mflux / "qwen-image-2.1-pe-t2i-4bit"));
  EXPECT_EQ(remove("qwen-image-2.1-pe-t2i-4bit"), "qwen-image-2.1-pe-t2i-4bit is not installed");
}

}  // namespace
}  // namespace velto::image::install_delete_test
