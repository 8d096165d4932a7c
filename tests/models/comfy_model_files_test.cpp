// Deleting and checking model files in ComfyUI's folders, the remote models
// root and the folders this program downloads into, on fixture trees.
#include "engine/comfy_model_files.h"

#include <gtest/gtest.h>

#include "engine/model_targets.h"
#include "model_fixture.h"

namespace velto::test {
namespace {

using namespace velto::files;

// The fixture points the shared state at a ComfyUI tree under the temporary root, with a loopback
// host and port 0, so the functions under test work on local files. The tests create small files,
// call one function, and compare its error text or JSON reply with what is left on disk. Changing
// comfyui_host to another machine's address turns the same state remote, so such steps come last
// or the host is set back before local checks go on.
class ComfyModelFiles : public ModelsEnv {
 protected:
  void SetUp() override {
    state.comfyui_port.set(0);
    state.comfyui_host.set("127.0.0.1");
    state.comfyui_path->set(comfy.string());
    // The cache is reached without the state object, so it outlives a single test. Without this
    // call, targets found for an earlier test's tree could answer for this one.
    clear_comfy_targets_cache();
  }
  fs::path comfy = env.root() / "ComfyUI";
};

TEST_F(ComfyModelFiles, DeleteFindsTheNameExactlyOnce) {
  write_file(comfy / "models" / "checkpoints" / "twice.safetensors");
  write_file(comfy / "models" / "diffusion_models" / "twice.safetensors");
  // The same name in two type folders is ambiguous, so the call refuses instead of picking one
  // copy.
  EXPECT_EQ(delete_comfy_model(state, "twice.safetensors", {}, false).error().message,
            "twice.safetensors exists in more than one models folder — remove it from the ComfyUI folder itself so "
            "the right copy goes");
  EXPECT_TRUE(fs::exists(comfy / "models" / "checkpoints" / "twice.safetensors"));

  // A folder with a model's name is no candidate for deletion; it is reported as not found.
  fs::create_directories(comfy / "models" / "loras" / "dir.safetensors");
  EXPECT_EQ(delete_comfy_model(state, "dir.safetensors", {}, false).error().message,
            "dir.safetensors was not found in the ComfyUI models folders");
  EXPECT_EQ(delete_comfy_model(state, "loras/../x.safetensors", {}, false).error().message,
            "Invalid subfolder: path traversal is not allowed");

  // The user's own folder is never deleted from.
  const fs::path own = env.root() / "mine";
  write_file(own / "loras" / "mine.safetensors");
  // The third argument lists the user's extra folders. A match there is found and named in the
  // message, but refused.
  EXPECT_EQ(delete_comfy_model(state, "mine.safetensors", {own.string()}, false).error().message,
            "mine.safetensors sits in your own model folder (" + (own / "loras").string() +
                "). Velto AI does not delete from a folder you keep yourself. Remove the file there and it "
                "disappears from this list.");

  // A permanent deletion takes the partial along; the Trash leaves it.
  // A folder part is looked for inside each type folder.
  write_file(comfy / "models" / "loras" / "sdxl" / "flux-dev.safetensors", "12345");
  // The partial shares the model's stem, with .download in place of .safetensors.
  write_file(comfy / "models" / "loras" / "sdxl" / "flux-dev.download");
  auto deleted = delete_comfy_model(state, "sdxl/flux-dev.safetensors", {}, false);
  ASSERT_TRUE(deleted) << deleted.error().message;
  // The byte count is the size of the model written above: "12345" gives 5.
  EXPECT_EQ(*deleted, (nlohmann::json{{"status", "deleted"}, {"bytes", 5}}));
  EXPECT_FALSE(fs::exists(comfy / "models" / "loras" / "sdxl" / "flux-dev.download"));
  write_file(comfy / "models" / "vae" / "v.safetensors", "123");
  write_file(comfy / "models" / "vae" / "v.download");
  // The last argument chooses the Trash over permanent deletion.
  auto trashed = delete_comfy_model(state, "v.safetensors", {}, true);
  ASSERT_TRUE(trashed) << trashed.error().message;
  EXPECT_EQ(*trashed, (nlohmann::json{{"status", "trashed"}, {"bytes", 3}}));
  EXPECT_TRUE(fs::exists(comfy / "models" / "vae" / "v.download"));
  EXPECT_TRUE(fs::exists(env.data_home() / "Trash" / "info" / "v.safetensors.trashinfo"));

  // A bracketed IPv6 address that is not loopback makes ComfyUI remote. The file written next does
  // exist in the local tree, yet the call must still refuse.
  state.comfyui_host.set("[fd00::5]");
  write_file(comfy / "models" / "vae" / "r.safetensors");
  EXPECT_EQ(delete_comfy_model(state, "r.safetensors", {}, false).error().message,
            "r.safetensors is on the ComfyUI machine ([fd00::5]), and Velto AI cannot delete files there. Remove it "
            "from the models folder of ComfyUI on that machine.");
}

TEST_F(ComfyModelFiles, SizesCountHalfTheCatalogSizeAsComplete) {
  write_file(comfy / "models" / "checkpoints" / "half.safetensors", std::string(500, 'x'));
  write_file(comfy / "models" / "checkpoints" / "short.safetensors", std::string(499, 'x'));
  // Results keep the order of the requests. Of 1000 expected bytes, 500 is exactly half and
  // complete, while 499 is not. A folder with ".." is answered as not existing, without failing
  // the whole call. An expected size of 0 sets no minimum, so the 499-byte file counts as complete
  // there.
  auto results = check_model_sizes(state, {{"checkpoints", "half.safetensors", 1000},
                                           {"checkpoints", "short.safetensors", 1000},
                                           {"../x", "half.safetensors", 0},
                                           {"checkpoints", "short.safetensors", 0},
                                           {"loras", "gone.safetensors", 10}});
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0], (nlohmann::json{{"filename", "half.safetensors"}, {"exists", true}, {"actualBytes", 500},
                                        {"complete", true}}));
  EXPECT_EQ(results[1]["complete"], false);
  EXPECT_EQ(results[2]["exists"], false);
  EXPECT_EQ(results[3]["complete"], true);
  EXPECT_EQ(results[4]["exists"], false);
}

TEST_F(ComfyModelFiles, RemoteTargetAndDownloadRoots) {
  EXPECT_EQ(comfy_model_target(state), (nlohmann::json{{"remote", false}}));
  // 0.0.0.0 is this machine for downloads.
  state.comfyui_host.set("0.0.0.0");
  EXPECT_EQ(comfy_model_target(state), (nlohmann::json{{"remote", false}}));
  // A path below custom_nodes resolves beside the models folder, while the bare word
  // "custom_nodes" is treated like a type folder and lands under models.
  auto custom_nodes = download_target_dir(state, comfy.string(), "custom_nodes/MyPack");
  ASSERT_TRUE(custom_nodes);
  EXPECT_EQ(*custom_nodes, comfy / "custom_nodes/MyPack");
  EXPECT_EQ(*download_target_dir(state, comfy.string(), "custom_nodes"), comfy / "models" / "custom_nodes");

  const fs::path downloads = env.root() / "dl";
  // The remote root is built on the user's download folder, which is read from user-dirs.dirs
  // under XDG_CONFIG_HOME; both must be in place before the host turns remote.
  write_file(env.root() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  state.comfyui_host.set("[fd00::5]");
  EXPECT_EQ(comfy_model_target(state),
            (nlohmann::json{{"remote", true}, {"host", "[fd00::5]"},
                            {"root", (downloads / "Velto AI ComfyUI models").string()}}));

  state.comfyui_host.set("127.0.0.1");
  auto roots = download_root_folders(state, {"", "relative/dir", "/abs/models"});
  // Stops here if the list is short, since the index from the end below would otherwise run out of
  // range. Folders between the second and the last two are left open.
  ASSERT_GE(roots.size(), 4u);
  EXPECT_EQ(roots[0], comfy / "models");
  EXPECT_EQ(roots[1], comfy / "custom_nodes");
  EXPECT_EQ(roots.back(), fs::path("/abs/models"));
  // models_dir() sits directly before the absolute extra folder, so the blank and relative entries
  // given ahead of it added nothing in between.
  EXPECT_EQ(roots[roots.size() - 2], models_dir());
}

}  // namespace
}  // namespace velto::test
