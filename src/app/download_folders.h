// The files commands' view of the application state, with their seams to
// the folder rules of the engine and ComfyUI connected.
#pragma once

#include "app/app_state.h"
#include "files/members.h"

namespace velto::app {

files::FilesMembers files_members(AppState& state);

}  // namespace velto::app
