// Removal of what the video model installs put on disk: a catalogue model
// with the files no other installed model needs, the Motion Control adapter,
// or a model's Talking Character part. `args` is read by key: "id" (text,
// else "missing id") and "part" ("talking", or any non-text for the model).
//
// A removal refuses while a video child runs or a model install runs. A model
// removal deletes a shared text encoder only when no other row uses it (the
// first user in catalogue order decides), and the weights folder only when
// no other row on those weights is ready; when the model still counts as
// installed afterwards it says so instead of reporting success.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "core/result.h"
#include "media/video_catalog.h"
#include "media/video_child.h"
#include "process/install_state.h"

namespace velto::media {

core::Result<nlohmann::json> video_delete_model(const VideoChildSlot& video_child, const core::InstallSlot& model_slot,
                                                const nlohmann::json& args);
core::Result<nlohmann::json> delete_video_model(const VideoModel& row);
core::Result<nlohmann::json> remove_talking_part(const VideoModel& row);

}  // namespace velto::media
