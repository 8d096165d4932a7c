#include "app/media_members.h"

#include "app/app_state.h"
#include "app/media_busy.h"
#include "image/hf_download.h"
#include "image/hub_client.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_server.h"
#include "training/mlx_train_slot.h"

namespace velto::app {

media::MediaMembers media_members(AppState& state) {
  media::MediaMembers members;
  members.platform = state.platform_facts;
  members.music = &state.subsystem_runs.music;
  members.music_install = state.music_install_slot();
  members.video_engine_install = state.video_engine_install_slot();
  members.video_model_install = state.video_model_install_slot();
  members.video_generation = state.video_generation_slot();
  members.video_child = state.mlx_video_child;
  members.python_path = state.python_path;
  members.hf_token = state.hf_token;
  members.image_engine_busy = [&state] { return image_engine_busy(state.subsystem_runs.mlx_image); };
  members.training_in_progress = [&state] { return training::training_in_progress(state.subsystem_runs.mlx_train); };
  members.unload_image_model = []() -> nlohmann::json {
    auto answer = image::mlx_unload_model(image::kMlxPort, image::mlx_image_engine_dir());
    if (!answer) return nullptr;
    return *answer;
  };
  image::HubAccess access;
  access.token = state.hf_token;
  members.hub = media_hub(std::move(access));
  return members;
}

media::MediaHub media_hub(image::HubAccess access) {
  media::MediaHub hub;
  hub.list_repo_files = [access](std::string_view repo,
                                 std::string_view revision) -> core::Result<std::vector<media::MediaHubFile>> {
    auto files = TRY(image::list_hf_repo_files(access, repo, revision));
    std::vector<media::MediaHubFile> out;
    out.reserve(files.size());
    for (auto& file : files) out.push_back({std::move(file.path), file.size});
    return out;
  };
  hub.run_download = [token = access.token](const core::InstallSlot& slot, const process::ChildCommand& command,
                                            const std::vector<std::filesystem::path>& watched) {
    return image::run_hf_download(slot, command, watched, token);
  };
  hub.partial_bytes = [](const std::filesystem::path& folder) { return image::hf_partial_bytes(folder); };
  hub.is_token_message = [](std::string_view text) { return image::is_hf_token_message(text); };
  hub.apply_token = [token = access.token](process::ChildCommand& command) {
    image::apply_hf_token_env(command, *token->lock());
  };
  hub.format_size = [](uint64_t bytes) { return image::format_size(bytes); };
  return hub;
}

}  // namespace velto::app
