// Local read-aloud with Piper voices, run through the tools Python:
// `synthesize`, `download_voice`, `installed_piper_voices`, `tts_status`.
// Piper's speak, download and probe children are plain children (not in the
// program's job). A voice is present when both of its files exist, installed
// when neither is empty.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "voice/voice_members.h"

namespace velto::voice {

inline constexpr const char* kDefaultPiperVoice = "en_US-lessac-medium";
inline constexpr const char* kNoPythonForSpeech = "no_python: install Python first.";

bool is_valid_voice_id(std::string_view id);
core::Result<std::filesystem::path> piper_voices_dir();
struct PiperVoicePaths {
  std::filesystem::path model;
  std::filesystem::path config;
};
core::Result<PiperVoicePaths> piper_voice_paths(std::string_view voice);
bool piper_voice_installed(std::string_view voice);
std::vector<std::string> piper_voice_candidates();

// The tools Python, unless it is empty or a Windows store stub.
std::optional<std::string> piper_python(const VoiceTools& tools);

core::Result<nlohmann::json> synthesize(const VoiceTools& tools, std::string_view text,
                                        const std::optional<std::string>& voice);
core::Result<nlohmann::json> download_voice(const VoiceTools& tools, std::string_view voice);
nlohmann::json installed_piper_voices();
nlohmann::json tts_status(const VoiceTools& tools, const std::optional<std::string>& voice);

}  // namespace velto::voice
