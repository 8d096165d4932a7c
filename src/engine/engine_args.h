// The engine's command line, its ports, the port test, the health probe and
// the time a model gets to load.
//
//   engine_args              the exact argument list of a chat engine start
//   engine_port_candidates   the preferred port, then upward without 8128,
//                            21 ports at most, never past 65535
//   port_is_free             a listening socket can be opened on 127.0.0.1
//                            (SO_REUSEADDR set, so a just-stopped engine's
//                            TIME_WAIT connections do not count as taken)
//   engine_health_probe      GET /health with the engine key, 0.4 s, 2xx only
//   engine_health_budget     60 s + 4 s per whole GiB of the model, at most 600
//   args_without_gpu_layers  the list without "-ngl" and its value
//   args_gpu_layers          the first "-ngl" value ("auto" is 998)
//
// None of these fails; errors answer false, nothing or a default. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_tuning.h"

namespace velto::engine {

inline constexpr uint16_t kPreferredEnginePort = 8127;
inline constexpr uint16_t kEmbedPort = 8128;
inline constexpr uint32_t kAllLayers = 999;
inline constexpr uint32_t kEngineFitsLayers = 998;

std::vector<std::string> engine_args(const std::string& model_path, const EngineTuning& tuning,
                                     uint16_t port, const std::optional<std::string>& slot_dir,
                                     const std::optional<std::string>& image_part,
                                     std::optional<uint32_t> planned_layers);

std::vector<uint16_t> engine_port_candidates(uint16_t preferred);
bool port_is_free(uint16_t port);
bool engine_health_probe(uint16_t port);
uint64_t engine_health_budget(const std::string& model_path);

std::vector<std::string> args_without_gpu_layers(const std::vector<std::string>& args);
std::optional<uint32_t> args_gpu_layers(const std::vector<std::string>& args);

// Optional "+" then decimal digits within u32; nothing otherwise.
std::optional<uint32_t> parse_u32_text(std::string_view text);
// "auto" for 998, the decimal digits otherwise.
std::string ngl_text(uint32_t count);

}  // namespace velto::engine
