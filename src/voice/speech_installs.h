// The two background installs of the voice settings: piper-tts (then the
// default Piper voice) and faster-whisper (then the speech-to-text server),
// into the tools Python. Each runs on a thread of its own and reports through
// its InstallStatus record; the start and status commands return at once.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "voice/voice_members.h"

namespace velto::voice {

enum class SpeechPackage { kPiper, kWhisper };

// {"status": "installing"} or {"status": "already_installing"}; fails when
// there is no usable Python (or, for Piper, no voices folder).
core::Result<nlohmann::json> install_speech_package(const VoiceMembers& members, SpeechPackage kind);
// {"status", "logs", "error"}, and for faster-whisper the download figures.
nlohmann::ordered_json speech_install_status(const VoiceMembers& members, SpeechPackage kind);

}  // namespace velto::voice
