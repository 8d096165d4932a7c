#include "media/commands.h"

namespace velto::media {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("read_media_file"));
  table.add(placeholder("video_generate"));
  table.add(placeholder("video_stage_start_image"));
  table.add(placeholder("video_stage_voice"));
  table.add(placeholder("video_stage_motion_video"));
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
