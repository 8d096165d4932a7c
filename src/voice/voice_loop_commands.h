// The bodies of the voice view's voice-loop commands.
//
// The setup ones: requirements, the setup status and its cancel, install
// (starts the setup thread), set voice and uninstall. A voice pick that
// downloads marks itself busy beside the setup status for its whole run, so
// that no install, uninstall or second pick saves install.json under it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "voice/voice_members.h"

namespace velto::voice {

// The voice loop's resource folder, or the reinstall text.
core::Result<std::filesystem::path> voice_loop_resources(const VoiceMembers& members);

core::Result<nlohmann::ordered_json> voice_loop_requirements(const VoiceMembers& members,
                                                             const std::filesystem::path& resources);
nlohmann::ordered_json voice_loop_install_status(const VoiceMembers& members);
void voice_loop_install_cancel(const VoiceMembers& members);
core::Result<nlohmann::ordered_json> voice_loop_install(const VoiceMembers& members,
                                                        const std::filesystem::path& resources, bool force);
core::Status voice_loop_set_voice(const VoiceMembers& members, const std::filesystem::path& resources,
                                  const std::string& voice);
core::Status voice_loop_uninstall(const VoiceMembers& members);

// The sidecar ones: start, status and stop.
core::Result<nlohmann::ordered_json> voice_loop_start(const VoiceMembers& members,
                                                      const std::filesystem::path& resources);
nlohmann::ordered_json voice_loop_status(const VoiceMembers& members, const std::filesystem::path& resources);
void voice_loop_stop(const VoiceMembers& members);

// The `__version__` text of the sidecar package's "__init__.py", if any.
std::optional<std::string> sidecar_package_version(std::string_view init_text);

}  // namespace velto::voice
