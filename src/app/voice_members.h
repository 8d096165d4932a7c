// The voice commands' view of the application: its whisper slot and install
// records, and the services of the floors above the voice subsystem.
#pragma once

#include "voice/voice_members.h"

namespace velto::app {

class AppState;

voice::VoiceMembers voice_members(AppState& state);

}  // namespace velto::app
