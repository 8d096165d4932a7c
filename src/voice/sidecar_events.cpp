#include "voice/sidecar_events.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/lossy_utf8.h"

namespace velto::voice {
namespace {

constexpr size_t kFatalTextLimit = 600;

std::string text_member(const nlohmann::json& object, const char* key, std::string_view fallback) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

}  // namespace

std::string clean_sidecar_text(std::string_view text, size_t limit) {
  std::string out;
  size_t kept = 0;
  for (char32_t c : process::lossy_code_points(text)) {
    if (c <= 31 || (c >= 127 && c <= 159)) continue;
    if (kept == limit) break;
    process::append_code_point(out, c);
    ++kept;
  }
  return out;
}

std::optional<SidecarEvent> parse_sidecar_event(std::string_view line) {
  nlohmann::json json = core::parse_json_bounded(line);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto event = json.find("event");
  if (event == json.end() || !event->is_string()) return std::nullopt;
  const std::string name = event->get<std::string>();
  if (name == "listening") {
    auto port = json.find("port");
    if (port == json.end() || !port->is_number_unsigned()) return std::nullopt;
    uint64_t value = port->get<uint64_t>();
    if (value < 1 || value > 65535) return std::nullopt;
    return sidecar_event::Listening{static_cast<uint16_t>(value)};
  }
  if (name == "ready") return sidecar_event::Ready{};
  if (name == "fatal") {
    auto clean = [](const std::string& text) {
      return clean_sidecar_text(core::explain_win_errors(text), kFatalTextLimit);
    };
    return sidecar_event::Fatal{clean(text_member(json, "code", "fatal")),
                                clean(text_member(json, "message", "The voice loop could not start."))};
  }
  return std::nullopt;
}

SidecarReason sidecar_exit_reason(std::optional<int> code) {
  if (!code) return {"crashed", "The voice loop was ended by the system. Start it again."};
  switch (*code) {
    case 0: return {"crashed", "The voice loop was closed from outside the app. Start it again."};
    case 2:
      return {"bad_environment",
              "The voice loop was started with an invalid configuration. Restart Velto AI and try again."};
    case 3: return {"model_missing", "The voice models are missing or incomplete. Run the voice setup again."};
    case 4:
      return {"port_in_use",
              "The voice loop could not open its local port. Close the program that uses it or restart the computer."};
    case 5: return {"model_load_failed", "The voice models could not be loaded. Run the voice setup again to repair them."};
    default:
      return {"crashed", "The voice loop stopped unexpectedly (exit code " + std::to_string(*code) + "). Start it again."};
  }
}

void apply_sidecar_event(VoiceSidecarState& record, const SidecarEvent& event) {
  using namespace sidecar_event;
  std::visit(
      [&record](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Spawned>) {
          record.reason.reset();
          record.port_known = false;
          record.stop_requested = false;
          record.phase = SidecarPhase::kStarting;
        } else if constexpr (std::is_same_v<E, Listening>) {
          if (record.phase != SidecarPhase::kStarting) return;
          record.port_known = true;
          record.port = e.port;
        } else if constexpr (std::is_same_v<E, Ready>) {
          if (record.phase == SidecarPhase::kStarting && record.port_known) record.phase = SidecarPhase::kReady;
        } else if constexpr (std::is_same_v<E, Fatal>) {
          if (record.phase != SidecarPhase::kStarting && record.phase != SidecarPhase::kReady) return;
          record.phase = SidecarPhase::kFailed;
          record.reason = SidecarReason{e.code, e.message};
        } else if constexpr (std::is_same_v<E, StopRequested>) {
          record.stop_requested = true;
        } else if constexpr (std::is_same_v<E, Exited>) {
          record.port_known = false;
          if (record.stop_requested) {
            record.reason.reset();
            record.stop_requested = false;
            record.phase = SidecarPhase::kStopped;
            return;
          }
          if (!record.reason) record.reason = sidecar_exit_reason(e.code);
          record.phase = SidecarPhase::kFailed;
        }
      },
      event);
}

const char* sidecar_phase_word(SidecarPhase phase) {
  switch (phase) {
    case SidecarPhase::kStopped: return "stopped";
    case SidecarPhase::kStarting: return "starting";
    case SidecarPhase::kReady: return "ready";
    case SidecarPhase::kFailed: return "failed";
  }
  return "stopped";
}

}  // namespace velto::voice
