#include "media/commands.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/command_layer.h"
#include "media/media_file_read.h"
#include "media/media_staging.h"
#include "media/music_install.h"
#include "media/music_status.h"
#include "media/music_track.h"
#include "media/video_engine_setup.h"
#include "media/video_job.h"
#include "media/video_model_delete.h"
#include "media/video_model_install.h"
#include "media/video_run.h"
#include "media/video_store.h"
#include "python/find_python.h"

namespace velto::media {

using core::placeholder;

namespace {

VideoInstallContext video_install_context(const MediaMembers& m) {
  VideoInstallContext context;
  context.slot = m.video_model_install;
  context.engine_slot = m.video_engine_install;
  context.preferred = python::preferred_python(m.python_path);
  context.hf_token = m.hf_token;
  context.ensure = m.ensure_private_python;
  return context;
}

VideoJobContext video_job_context(const MediaMembers& m) {
  VideoJobContext context;
  context.platform = m.platform;
  context.slot = m.video_generation;
  context.video_child = m.video_child;
  if (m.music != nullptr) context.music_busy = [music = m.music] { return music_busy(*music); };
  context.training_in_progress = m.training_in_progress;
  context.total_ram_bytes = m.total_ram_bytes;
  context.check_loras = m.check_video_loras;
  return context;
}

}  // namespace

void register_commands(core::CommandTable& table, MediaMembers members) {
  SharedMembers shared = std::make_shared<const MediaMembers>(std::move(members));
  auto staging = [](auto stage) {
    return [stage](const MediaMembers&, const nlohmann::json& args) { return stage(args); };
  };
  table.add("read_media_file", core::sync_command(&read_media_file, core::named<std::string>("path")));
  table.add("video_generate", video_start_command(shared, [](const auto& m, const auto& args) {
              return start_video_job(video_job_context(m), args);
            }));
  table.add("video_stage_start_image", call_command(shared, staging(&stage_start_image)));
  table.add("video_stage_voice", call_command(shared, staging(&stage_voice)));
  table.add("video_stage_motion_video", blocking_command(shared, nullptr, staging(&stage_motion_video)));
  std::mutex* music = &music_lock();
  table.add("mlx_music_cancel", blocking_command(shared, nullptr, &mlx_music_cancel));
  table.add("mlx_music_cancel_install", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return mlx_music_cancel_install(m);
            }));
  table.add("mlx_music_delete",
            blocking_command(shared, music, [](const auto& m, const auto&) { return mlx_music_delete(m); }));
  table.add("mlx_music_generate", blocking_command(shared, nullptr, &generate_track));
  table.add("mlx_music_install",
            blocking_command(shared, music, [](const auto& m, const auto&) { return mlx_music_install(m); }));
  table.add("mlx_music_install_status", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return mlx_music_install_status(m);
            }));
  table.add("mlx_music_progress",
            blocking_command(shared, nullptr, [](const auto& m, const auto&) { return mlx_music_progress(m); }));
  table.add("mlx_music_status",
            blocking_command(shared, nullptr, [](const auto& m, const auto&) { return mlx_music_status(m); }));
  table.add("video_cancel", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return video_cancel(m.video_child, m.video_generation);
            }));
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
  table.add("video_progress", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return video_progress(m.video_child, m.video_generation);
            }));
  table.add("video_status", blocking_command(shared, nullptr, [](const auto& m, const auto&) {
              return video_status(m.platform, m.video_child);
            }));
}

}  // namespace velto::media
