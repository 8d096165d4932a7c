// stop_voice_sidecar: ends the voice-loop sidecar. Raises its stop flag and
// closes its input (the sidecar's request to leave), waits up to `grace` for
// it to exit, then logs the warning "voice loop sidecar did not leave in time,
// killing it" and kills its process tree. The child is reaped and the record
// emptied before it returns. Without a child it only clears the stop flag.
#pragma once

#include <chrono>

#include "voice/voice_records.h"

namespace velto::voice {

void stop_voice_sidecar(VoiceSidecar& sidecar, std::chrono::milliseconds grace);

}  // namespace velto::voice
