#include "media/commands.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/command_layer.h"
#include "media/media_file_read.h"
#include "media/media_staging.h"
#include "media/video_engine_setup.h"
#include "media/video_model_delete.h"
#include "media/video_model_install.h"
#include "media/video_store.h"

namespace velto::media {

using core::placeholder;

namespace {

std::optional<std::string> preferred_python(const MediaMembers& m) {
  if (!m.python_path) return std::nullopt;
  auto path = m.python_path->lock();
  if (path.get().empty()) return std::nullopt;
  return path.get();
}

VideoInstallContext video_install_context(const MediaMembers& m) {
  VideoInstallContext context;
  context.slot = m.video_model_install;
  context.engine_slot = m.video_engine_install;
  context.preferred = preferred_python(m);
  context.hf_token = m.hf_token;
  context.ensure = m.ensure_private_python;
  return context;
}

}  // namespace

void register_commands(core::CommandTable& table, MediaMembers members) {
  SharedMembers shared = std::make_shared<const MediaMembers>(std::move(members));
  auto staging = [](auto stage) {
    return [stage](const MediaMembers&, const nlohmann::json& args) { return stage(args); };
  };
  table.add("read_media_file", core::sync_command(&read_media_file, core::named<std::string>("path")));
  table.add(placeholder("video_generate"));
  table.add("video_stage_start_image", call_command(shared, staging(&stage_start_image)));
  table.add("video_stage_voice", call_command(shared, staging(&stage_voice)));
  table.add("video_stage_motion_video", blocking_command(shared, nullptr, staging(&stage_motion_video)));
  table.add(placeholder("mlx_music_cancel"));
  table.add(placeholder("mlx_music_cancel_install"));
  table.add(placeholder("mlx_music_delete"));
  table.add(placeholder("mlx_music_generate"));
  table.add(placeholder("mlx_music_install"));
  table.add(placeholder("mlx_music_install_status"));
  table.add(placeholder("mlx_music_progress"));
  table.add(placeholder("mlx_music_status"));
  table.add(placeholder("video_cancel"));
  std::mutex* video = &video_lock();
  table.add("video_cancel_model_install", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return video_cancel_model_install(m.video_model_install, m.video_engine_install);
            }));
  table.add("video_delete_model", blocking_command(shared, video, [](const auto& m, const auto& args) {
              return video_delete_model(m.video_child, m.video_model_install, args);
            }));
  table.add("video_install_mlx", blocking_command(shared, video, [](const auto& m, const auto&) {
              return video_install_mlx(m.platform, m.video_engine_install, video_install_context(m).video_setup());
            }));
  table.add("video_install_mlx_status", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return video_install_mlx_status(m.video_engine_install);
            }));
  table.add("video_install_model", blocking_command(shared, video, [](const auto& m, const auto& args) {
              return video_install_model(m.platform, video_install_context(m), args);
            }));
  table.add("video_install_model_status", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return video_install_model_status(m.video_model_install);
            }));
  table.add("video_list_models",
            blocking_command(shared, nullptr, [](const auto&, const auto&) { return video_models_listing(); }));
  table.add(placeholder("video_progress"));
  table.add(placeholder("video_status"));
}

}  // namespace velto::media
