// The settings that say where ComfyUI and Ollama live and how ComfyUI may use
// the graphics card: validation, the AppState update, the config.json write
// (through the one settings writer) and the console line of each setter.
//
// A refused value leaves AppState and config.json untouched. A value that is
// valid but could not be written to config.json stays live in AppState and
// the setter answers "Saved for this session, but config.json could not be
// written: <why>".
#pragma once

#include "comfy/members.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::comfy {

using SettingReply = core::Result<nlohmann::ordered_json>;

SettingReply set_comfyui_port(comfy::ComfyMembers state, uint16_t port);
SettingReply set_comfyui_host(comfy::ComfyMembers state, const std::string& host);
SettingReply set_ollama_host(comfy::ComfyMembers state, const std::string& host);
nlohmann::ordered_json get_ollama_host(comfy::ComfyMembers state);
SettingReply set_comfyui_path(comfy::ComfyMembers state, const std::string& path);
nlohmann::ordered_json set_comfy_gpu_mode(comfy::ComfyMembers state, const std::string& mode);
nlohmann::ordered_json get_comfy_gpu_status(comfy::ComfyMembers state);

// Pieces exposed for reuse and tests.
struct HostSplit {
  std::string host;
  std::optional<uint16_t> port;
};
// The trimmed text, split at its one colon when the part after it is a port
// 1..65535 written in ASCII digits; otherwise the whole text is the host.
HostSplit split_comfy_host(std::string_view trimmed);
// The stored form of an Ollama address, or the refusal.
core::Result<std::string> normalize_ollama_host(const std::string& raw);
bool ollama_base_is_local(std::string_view base);

}  // namespace velto::comfy
