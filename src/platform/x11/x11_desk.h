// X11Desk: the desk platform on an X11 desktop. Every desktop operation runs
// on the computer control worker, which owns its own X connection.
#pragma once

#include <memory>

#include "platform/desk_platform.h"
#include "platform/global_shortcuts.h"

namespace velto::platform {

std::shared_ptr<DeskPlatform> make_x11_desk();

}  // namespace velto::platform
