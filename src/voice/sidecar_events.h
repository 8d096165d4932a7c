// What the voice-loop sidecar reports and how each report changes its record.
//
//   parse_sidecar_event  one line of the sidecar's standard output: a
//       "listening" event with a port of 1-65535, "ready", or "fatal" (code
//       and message cleaned: explained, control characters removed, cut to
//       600 characters); anything else is no event
//   apply_sidecar_event  the transition table; the caller holds the lock
//   sidecar_exit_reason  why a sidecar that nobody stopped ended
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "voice/voice_records.h"

namespace velto::voice {

namespace sidecar_event {
struct Spawned {};
struct Listening {
  uint16_t port = 0;
};
struct Ready {};
struct Fatal {
  std::string code;
  std::string message;
};
struct StopRequested {};
struct Exited {
  std::optional<int> code;
};
}  // namespace sidecar_event

using SidecarEvent = std::variant<sidecar_event::Spawned, sidecar_event::Listening, sidecar_event::Ready,
                                  sidecar_event::Fatal, sidecar_event::StopRequested, sidecar_event::Exited>;

std::optional<SidecarEvent> parse_sidecar_event(std::string_view line);
void apply_sidecar_event(VoiceSidecarState& record, const SidecarEvent& event);
SidecarReason sidecar_exit_reason(std::optional<int> code);

// Code points 0-31 and 127-159 removed, then cut to `limit` characters.
std::string clean_sidecar_text(std::string_view text, size_t limit);

const char* sidecar_phase_word(SidecarPhase phase);

}  // namespace velto::voice
