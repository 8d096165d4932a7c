// The voice-loop setup job: private Python, virtual environment, pinned
// packages and verified models, in that order. Each step checks what is in
// place and works only where something is missing, wrong or changed; every
// piece of progress is saved in install.json at once, so a cancelled or
// failed run continues where it stopped. The outcome is the final state of
// the shared setup status.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "voice/voice_loop_manifest.h"
#include "voice/voice_members.h"
#include "voice/voice_setup_status.h"

namespace velto::voice {

struct VoiceSetupJob {
  std::filesystem::path install_dir;
  std::filesystem::path resource_dir;
  VoiceSetupHandles handles;
  VoiceLoopTools tools;
  bool force = false;
};

// The body of the setup thread. The status already says running, checking.
void voice_setup(const VoiceSetupJob& job);

// The shared models plus the model of the resolved voice, in list order.
std::vector<ModelEntry> models_for_voice(const std::vector<ModelEntry>& models, std::string_view voice);

// The exact arguments of the packages step's pip run.
std::vector<std::string> voice_pip_arguments(const std::filesystem::path& install_dir,
                                             const std::filesystem::path& resource_dir);

inline constexpr std::string_view kVoiceImportCheck =
    "import pipecat, faster_whisper, pocket_tts, uvicorn, torch, onnxruntime";

}  // namespace velto::voice
