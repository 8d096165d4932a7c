#include "media/commands.h"

#include <memory>

#include "media/command_layer.h"
#include "media/media_file_read.h"
#include "media/media_staging.h"

namespace velto::media {

using core::placeholder;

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
  table.add(placeholder("video_cancel_model_install"));
  table.add(placeholder("video_delete_model"));
  table.add(placeholder("video_install_mlx"));
  table.add(placeholder("video_install_mlx_status"));
  table.add(placeholder("video_install_model"));
  table.add(placeholder("video_install_model_status"));
  table.add(placeholder("video_list_models"));
  table.add(placeholder("video_progress"));
  table.add(placeholder("video_status"));
}

}  // namespace velto::media
