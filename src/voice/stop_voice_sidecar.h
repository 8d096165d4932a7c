// stop_voice_sidecar: ends the voice-loop sidecar. Without a child it resets
// the record to stopped. Otherwise it records the stop request and closes the
// sidecar's input (its request to leave), waits up to `grace` for it to be
// gone, then logs "voice loop sidecar did not leave in time, killing it" and
// kills its process tree, waits up to 5 s more and finally reaps it. While
// waiting it reaps a child that has ended itself, so it never depends on the
// output readers. Leaves a newer sidecar (another generation) alone.
#pragma once

#include <chrono>

#include "voice/voice_records.h"

namespace velto::voice {

void stop_voice_sidecar(VoiceSidecarState& sidecar, std::chrono::milliseconds grace);

// Reaps the stored child when it has ended (or its state cannot be asked):
// removes it, closes its input, clears the token and applies the exit.
// True when the record no longer holds a child. The caller holds the lock.
bool reap_sidecar_if_ended(VoiceSidecarState& sidecar);

}  // namespace velto::voice
