// The backend's side of the MLX image server: the access token it shares with
// the server, the port probe, the diagnosis of a server that ended, and unload.
//
//   mlx_server_running           a TCP connection to 127.0.0.1:<port> opens
//                                within 200 ms.
//   check_mlx_server_exit_locked with the slot mutex held: when the owned
//                                child has ended, reads this run's part of
//                                server.log, keeps the reason in
//                                `last_start_error` and empties the slot.
//                                Answers a copy of `last_start_error`.
//   mlx_server_start_error       the same under the slot mutex.
//   mlx_unload_model             {"ok", "was_loaded", "running"}; no request
//                                when nothing listens on the port.
//   mlx_server_token / ensure_mlx_server_token
//                                "server.token" of the engine folder (64 hex
//                                digits, mode 0600, made only when missing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/mlx_image_slots.h"

namespace velto::image {

inline constexpr uint16_t kMlxPort = 47712;
inline constexpr std::string_view kMlxMacOnlyText = "The MLX image engine runs on macOS only.";

bool mlx_server_running(uint16_t port);

std::optional<std::string> check_mlx_server_exit_locked(MlxServerSlot& slot, uint16_t port);
std::optional<std::string> mlx_server_start_error(MlxServerSlot& slot, uint16_t port);

// The reason chosen for a server that ended, from this run's log text.
// `requirements_dropped` tells whether the caller must delete requirements.txt.
struct ExitDiagnosis {
  std::string message;
  bool requirements_dropped = false;
};
ExitDiagnosis diagnose_mlx_server_exit(std::string_view log_part, int exit_code, uint16_t port);

// At most `limit` bytes of `text`, cut at a character boundary with "…"
// appended when cut.
std::string cut_text(std::string_view text, size_t limit);

std::optional<std::string> mlx_server_token(const std::filesystem::path& engine_dir);
core::Result<std::string> ensure_mlx_server_token(const std::filesystem::path& engine_dir);

core::Result<nlohmann::json> mlx_unload_model(uint16_t port, const std::filesystem::path& engine_dir);

// GET /health with the server's token within `limit`; nothing on any failure
// or a reply that is not a JSON object.
std::optional<nlohmann::json> mlx_server_health(uint16_t port, const std::filesystem::path& engine_dir,
                                                std::chrono::milliseconds limit);

}  // namespace velto::image
