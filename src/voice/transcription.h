// Speech-to-text commands: `transcribe` (one recorded clip through the
// whisper server, with one restart when the server's pipes are dead) and
// `whisper_status`. Both block; they run on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "voice/voice_members.h"

namespace velto::voice {

// The take file's extension for a media type (case-sensitive containment).
std::string take_extension(std::string_view content_type);

core::Result<nlohmann::json> transcribe(const VoiceMembers& members, std::string_view audio_base64,
                                        std::string_view content_type);
nlohmann::json whisper_status(const VoiceMembers& members);

}  // namespace velto::voice
