// The music and video commands' view of the application: the platform facts,
// the media install slots, the video child, the music run and the busy and
// unload seams of the other Mac engines.
#pragma once

#include "image/hub_client.h"
#include "media/media_members.h"

namespace velto::app {

class AppState;

media::MediaMembers media_members(AppState& state);
// The hub seams connected to the image module's operations with `access`
// (tests give a stand-in hub's address).
media::MediaHub media_hub(image::HubAccess access);

}  // namespace velto::app
