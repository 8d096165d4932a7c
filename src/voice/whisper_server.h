// The speech-to-text server: one long-lived Python child running our
// whisper_server.py, which loads its model once and answers one request per
// line on standard input with one JSON value per line on standard output.
//
// The record lives in the slot's lock. A start holds the lock for its whole
// wait for readiness (up to VoiceTimings::ready_wait) but looks every 100 ms
// at the child and at the slot's stop requests, so a child that died, or a
// stop from elsewhere, ends the wait at once. A request holds the lock from
// the stale drain through its reply. The reader and the error pump decode
// lines that are not UTF-8 with U+FFFD and read to the end of their stream.
// Printed lines go to standard output only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "voice/voice_members.h"

namespace velto::voice {

inline constexpr const char* kNeedsFasterWhisper =
    "Speech-to-text needs faster-whisper, which is not installed. Install it from Settings \u2192 Voice, then try "
    "again.";

process::ChildCommand whisper_python_command(const VoiceTools& tools, std::string_view interpreter);
// "<voice install folder>/venv/bin/python" when it is a file.
std::optional<std::string> voice_venv_python();
bool has_faster_whisper(const VoiceMembers& members, std::string_view interpreter);
std::optional<std::string> whisper_python(const VoiceMembers& members);
bool whisper_process_gone(std::optional<process::ChildHandle>& child);
// The first of "<resource folder>/resources/whisper_server.py" and
// "public/whisper_server.py" under the working folder that exists.
std::optional<std::filesystem::path> find_whisper_script(const VoiceTools& tools);

core::Status start_whisper_server(const VoiceMembers& members, std::string_view interpreter);
core::Status ensure_whisper_server(const VoiceMembers& members);
core::Result<nlohmann::json> whisper_request(const VoiceMembers& members, const nlohmann::json& request);

core::Error voice_error(std::string text);

}  // namespace velto::voice
