// Stopping the speech-to-text server.
//
// stop_whisper_server: the caller holds the record's lock. Writes
//   {"action":"quit"} and a line feed (a courtesy; failures ignored), kills the
//   child at once and waits for it, clears child, input, replies and ready
//   (the backend name stays) and prints "[Whisper] Server stopped", even when
//   nothing ran.
// stop_whisper_server_if_running: for callers outside the server's own code.
//   Raises the slot's stop request (so a start waiting for readiness gives up
//   within about 100 ms), takes the lock, stops the server when the record
//   holds a child and lowers the request. Answers whether a child was held;
//   prints nothing when none was.
#pragma once

#include "voice/voice_records.h"

namespace velto::voice {

void stop_whisper_server(WhisperServer& record);
bool stop_whisper_server_if_running(WhisperSlot& slot);

}  // namespace velto::voice
