// The music and video commands' view of the application: the platform facts,
// the media install slots, the video child, the music run and the busy and
// unload seams of the other Mac engines.
#pragma once

#include "media/media_members.h"

namespace velto::app {

class AppState;

media::MediaMembers media_members(AppState& state);
// The image engines' LoRA check for a video run, with each LoRA's shown name.
core::Result<std::vector<media::CheckedVideoLora>> check_video_loras(const std::vector<core::LoraArg>& loras,
                                                                     bool ltx_engine, std::string_view model_name);

}  // namespace velto::app
