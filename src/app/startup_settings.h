// The settings start-up copies into AppState before any window opens: the
// ComfyUI port and host and the Ollama base address. Pure functions over the
// loaded "config.json" object and the OLLAMA_HOST value, so tests can drive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::app {

inline constexpr uint16_t kDefaultComfyPort = 8188;
inline constexpr const char* kDefaultComfyHost = "localhost";
inline constexpr const char* kDefaultOllamaBase = "http://localhost:11434";

// Trims, drops every trailing "/", answers the default for an empty text and
// puts "http://" in front of a text without a lower-case http(s) scheme.
std::string normalize_ollama_base(std::string_view configured);

// A base URL from the OLLAMA_HOST variable, read the way Ollama reads it: no
// scheme means http on port 11434; an explicit scheme without a port means
// that scheme's own port. Nothing when the value is not a usable address.
std::optional<std::string> ollama_base_from_env_value(std::string_view value);

struct StartupSettings {
  uint16_t comfyui_port = kDefaultComfyPort;
  std::string comfyui_host = kDefaultComfyHost;
  std::string ollama_base = kDefaultOllamaBase;
  std::vector<std::string> console_lines;  // the start-up notes for standard output
  std::vector<std::string> warnings;       // problems worth one log warning each
};

// `config` is the loaded settings object (empty when missing or broken);
// `ollama_host_env` is OLLAMA_HOST when set.
StartupSettings read_startup_settings(const nlohmann::json& config,
                                      const std::optional<std::string>& ollama_host_env);

}  // namespace velto::app
