// The session operations behind the computer-use commands. Each answers the
// reply members or a refusal; the commands add the reply convention.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "computer/computer_error.h"
#include "computer/computer_state.h"

namespace velto::computer {

struct BeginOptions {
  std::optional<std::string> chat_id;
  std::optional<uint64_t> max_frame_age_ms;
  bool autonomous = false;
};

// Chat id trimmed of Unicode white space; blank → `invalid`.
Refusable<std::string> require_chat_id(const std::string& chat_id);
// With the session lock held: the session whose id equals `id` byte for byte.
Refusable<ComputerSession*> require_session(ComputerState& state, const std::string& id);
std::optional<ComputerError> stopped_refusal(ComputerState& state);
ComputerError paused_refusal();
std::optional<ComputerError> autonomy_available(ComputerState& state);
std::chrono::milliseconds clamp_frame_age(std::optional<uint64_t> ms);

Refusable<nlohmann::json> chat_ask(ComputerState& state, const std::string& chat_id);
Refusable<nlohmann::json> chat_answer(ComputerState& state, const std::string& chat_id, bool allow);
Refusable<nlohmann::json> session_begin(const std::shared_ptr<ComputerState>& state,
                                        const std::optional<BeginOptions>& options);
// `surface_off` turns the status surface off when no session remains.
nlohmann::json session_end(ComputerState& state, const std::string& session_id);
Refusable<nlohmann::json> allow_app(ComputerState& state, const std::string& session_id,
                                    const std::string& app_key, AppScope scope);
Refusable<nlohmann::json> revoke_app(ComputerState& state, const std::string& session_id,
                                     const std::string& app_key);
Refusable<nlohmann::json> set_autonomous(ComputerState& state, const std::string& session_id, bool autonomous);
nlohmann::json pause_command(ComputerState& state);
nlohmann::json takeover_answer(ComputerState& state, bool continue_control);
nlohmann::json stop_command(ComputerState& state);

nlohmann::json computer_status(ComputerState& state, const HostWindow& host);
nlohmann::json request_attention(SurfaceState& surface, const HostWindow& host);
Refusable<nlohmann::json> computer_windows(ComputerState& state);
Refusable<nlohmann::json> computer_guard(ComputerState& state);
nlohmann::json permissions_reply();

// The window list without the program's own status window.
core::Result<std::vector<platform::WindowFacts>> app_windows(platform::DeskPlatform& desk);

// The status surface: switched on by the first screenshot or action,
// kept alive by each, switched off when the last session ends.
void ensure_surface(SurfaceState& surface);
void keep_surface_alive(SurfaceState& surface);
void surface_off(SurfaceState& surface);

inline constexpr const char* kStopShortcutLabel = "Ctrl+Alt+Esc";
inline constexpr const char* kPauseShortcutLabel = "Ctrl+Alt+Space";

}  // namespace velto::computer
