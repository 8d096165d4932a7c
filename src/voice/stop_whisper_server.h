// stop_whisper_server: ends the speech-to-text server held in AppState's
// whisper slot. The caller holds the slot's lock and passes the slot.
// Writes {"action":"quit"} and a line feed to the server's input (a courtesy;
// failures ignored), kills the child at once and waits for it, empties the
// slot and prints "[Whisper] Server stopped". A no-op when the slot is empty.
#pragma once

#include <optional>

#include "voice/voice_records.h"

namespace velto::voice {

void stop_whisper_server(std::optional<WhisperServer>& slot);

}  // namespace velto::voice
